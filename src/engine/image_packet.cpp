#include "engine/image_packet.hpp"

#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/buffer_pool.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <vector>

namespace ds {

void decode_image_packet(const unsigned char* data, std::size_t size, const image_packet_picture& picture,
                         display_base& display, const image_packet_counter& count, const char* who) {
    auto counted = [&](std::uint64_t n) {
        if (count) count(n);
    };
    // The parts are taken apart first, their PPMd streams (independent of each other) decoded
    // side by side, then counted and drawn in order; a malformed packet fails where reading it
    // part by part would have, after the parts before it were drawn.
    struct part {
        mpp_part entry;
        std::size_t limit; // 0: a part beyond the image, skipped
        byte_buffer* output;
    };
    std::vector<part> parts;
    std::exception_ptr malformed;
    mpp_reader reader(data, size);
    try {
        for (mpp_part e; reader.next(e);) {
            std::size_t limit = 0;
            if (e.size > 0 && e.index < picture.parts) {
                // the stripe's worst case bounds the output, whatever the sender claims
                const image_metrics m(picture.width, picture.height, picture.parts, e.index);
                limit = rect_encoding::worst_case_bytes(static_cast<std::size_t>(m.part_cells()));
            }
            parts.push_back(part{e, limit, nullptr});
        }
    } catch (...) {
        malformed = std::current_exception();
    }

    // Decoded in rounds that hold each stripe at most once: however often a packet's indexes
    // wrap, its outputs never take more than the picture's stripes can.
    std::vector<std::unique_ptr<scoped_buffer>> outputs;
    std::vector<std::size_t> decoded;
    std::vector<std::exception_ptr> failures;
    std::vector<decoded_part> shown;
    for (std::size_t first = 0; first < parts.size();) {
        bool taken[256] = {};
        decoded.clear();
        std::size_t last = first;
        for (; last < parts.size(); ++last) {
            part& d = parts[last];
            if (!d.limit) continue;
            if (taken[d.entry.index]) break;
            taken[d.entry.index] = true;
            if (outputs.size() == decoded.size()) outputs.push_back(std::make_unique<scoped_buffer>());
            d.output = outputs[decoded.size()]->get();
            decoded.push_back(last);
        }
        stripe_workers::instance().run(
            decoded.size(),
            [&](std::size_t j) {
                const part& d = parts[decoded[j]];
                d.output->clear();
                if (picture.grab_size) d.output->reserve(std::min<std::size_t>(picture.grab_size, d.limit));
                ppmd::uncompress(d.entry.data, d.entry.data + d.entry.size, *d.output, d.limit);
            },
            failures);

        std::size_t j = 0;
        std::exception_ptr failed;
        shown.clear();
        for (std::size_t k = first; k < last; ++k) {
            const part& d = parts[k];
            counted(std::uint64_t(d.entry.size) + 4);
            if (d.entry.size == 0) continue;
            if (!d.limit) {
                std::cerr << who << ": part " << unsigned(d.entry.index) << " lies beyond the " << picture.parts
                          << " parts: skipped\n";
                continue;
            }
            if (failures[j]) {
                failed = failures[j];
                break;
            }
            ++j;
            shown.push_back(decoded_part{d.entry.index, d.output});
        }
        // the parts before a failed one are drawn, as they would have been one by one
        if (!shown.empty()) display.draw_image_parts(shown);
        if (failed) std::rethrow_exception(failed);
        first = last;
    }
    if (malformed) {
        // counted before the failure, as the part's size was read
        if (reader.cut_entry_bytes()) counted(reader.cut_entry_bytes());
        std::rethrow_exception(malformed);
    }
    display.update_window(true);
}

} // namespace ds
