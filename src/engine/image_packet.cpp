#include "engine/image_packet.hpp"

#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/exception.hpp"

#include <algorithm>
#include <iostream>

namespace ds {

image_packet_picture take_full_image(display_base& display, std::uint32_t width, std::uint32_t height,
                                     std::uint32_t parts, std::wstring& why) {
    why.clear();
    try {
        picture_frame::check_metrics(width, height, parts);
        display.set_image_metrics(width, height, parts);
        return {width, height, parts, 0};
    } catch (const ds::exception& e) {
        why = e.message;
        return {};
    }
}

void decode_parts(picture_frame& frame, const std::vector<coded_part>& parts, std::size_t reserve,
                  std::vector<decoded_part>& results) {
    results.resize(parts.size());
    for (decoded_part& r : results)
        if (!r.encoding) r.encoding = std::make_unique<scoped_buffer>();
    // A job starts from scratch each time it runs (a worker refused memory hands it on): the
    // frame is written only once the stream is decoded and the stripe's markers are allocated.
    const auto job = [&](std::size_t i) {
        const coded_part& p = parts[i];
        decoded_part& r = results[i];
        byte_buffer& out = **r.encoding;
        out.clear();
        r.error.clear();
        if (reserve) out.reserve(std::min(reserve, p.limit));
        ppmd::uncompress(p.data, p.data + p.size, out, p.limit);
        r.applied = frame.apply_part(p.index, out.data(), out.size(), &r.error);
    };
    // a part's index may come twice in a hostile packet: then the parts go in turn, as sent
    bool seen[256] = {};
    bool distinct = true;
    for (const coded_part& p : parts) {
        if (seen[p.index]) distinct = false;
        seen[p.index] = true;
    }
    std::vector<std::exception_ptr> failures;
    if (distinct) {
        stripe_workers::instance().run(parts.size(), job, failures);
    } else {
        failures.assign(parts.size(), nullptr);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            try {
                job(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    }
    for (std::size_t i = 0; i < parts.size(); ++i) results[i].failure = failures[i];
}

namespace {

struct packet_part {
    mpp_part entry;
    std::size_t limit; // the bound of its decoded bytes; 0: no bytes, or a part beyond the picture
};

// The packet's entries taken apart; a malformed packet's failure comes back, to be raised where
// reading it part by part would have met it, once the parts before it are shown.
std::exception_ptr read_parts(mpp_reader& reader, const image_packet_picture& picture, std::vector<packet_part>& parts) {
    try {
        for (mpp_part e; reader.next(e);) {
            std::size_t limit = 0;
            if (e.size > 0 && e.index < picture.parts) {
                const image_metrics m(picture.width, picture.height, picture.parts, e.index);
                limit = rect_encoding::worst_case_bytes(static_cast<std::size_t>(m.part_cells()));
            }
            parts.push_back(packet_part{e, limit});
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The parts to decode from `first` on, up to a stripe met twice (however often a packet's
// indexes wrap, its buffers never take more than the picture's stripes can); where it ends.
std::size_t next_round(const std::vector<packet_part>& parts, std::size_t first, std::vector<coded_part>& round) {
    bool taken[256] = {};
    round.clear();
    std::size_t last = first;
    for (; last < parts.size(); ++last) {
        const packet_part& d = parts[last];
        if (!d.limit) continue;
        if (taken[d.entry.index]) break;
        taken[d.entry.index] = true;
        round.push_back(coded_part{d.entry.index, d.entry.data, d.entry.size, d.limit});
    }
    return last;
}

} // namespace

void decode_image_packet(const unsigned char* data, std::size_t size, const image_packet_picture& picture,
                         display_base& display, const image_packet_counter& count, const char* who) {
    auto counted = [&](std::uint64_t n) {
        if (count) count(n);
    };
    std::vector<packet_part> parts;
    mpp_reader reader(data, size);
    const std::exception_ptr malformed = read_parts(reader, picture, parts);

    picture_frame& frame = display.picture();
    std::vector<coded_part> round;
    std::vector<decoded_part> results;
    std::vector<changed_stripe> stripes;
    for (std::size_t first = 0, last; first < parts.size(); first = last) {
        last = next_round(parts, first, round);
        decode_parts(frame, round, picture.grab_size, results);
        // counted in order, up to a part whose job failed
        std::exception_ptr failed;
        for (std::size_t k = first, j = 0; k < last && !failed; ++k) {
            const packet_part& d = parts[k];
            counted(std::uint64_t(d.entry.size) + 4);
            if (d.entry.size == 0) continue;
            if (d.limit) failed = results[j++].failure;
            else std::cerr << who << ": part " << unsigned(d.entry.index) << " lies beyond the " << picture.parts << " parts: skipped\n";
        }
        // what the round changed goes on screen, its errors to the console, in order
        stripes.clear();
        for (std::size_t i = 0; i < round.size(); ++i) {
            const decoded_part& r = results[i];
            if (r.failure) continue;
            if (const auto rows = frame.reported_rows(round[i].index, r.applied, r.error))
                stripes.push_back(changed_stripe{round[i].index, *rows, (*r.encoding)->size()});
        }
        if (!stripes.empty()) display.show_stripes(stripes);
        if (failed) std::rethrow_exception(failed);
    }
    if (malformed) {
        // counted before the failure, as the part's size was read
        if (reader.cut_entry_bytes()) counted(reader.cut_entry_bytes());
        std::rethrow_exception(malformed);
    }
    display.update_window(true);
}

} // namespace ds
