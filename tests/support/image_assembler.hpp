/*
 * Rebuilds the sender's picture one packet at a time and keeps the result, with counters, in
 * public fields for a test to inspect. A full image must come first, since it gives the size and
 * the zeroed buffers that later parts are written into. Chunks then gather in `mpp` until the
 * announced size is reached, and `apply()` turns that block into pixels before the call for the
 * last chunk returns. Anything out of step makes `take()` return false with the reason in `error`.
 */
#pragma once
// The test's own reading of a host's picture packets: 4/0 sets the picture up, 4/1 chunks are put
// together into the multi-part image packet by their headers, and each part is decompressed,
// rect-decoded and applied to a frame, so a test can compare it with the source.
#include "engine/color.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "peer/session_peer.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace zv_test {

class image_assembler {
public:
    // one picture packet of type 4 as the peer received it; false with `error` on anything odd
    bool take(const peer::packet& p) {
        if (p.head.type != 4 || p.server.empty()) return fail("not an image packet");
        switch (p.server[0]) {
        case 0: {
            const peer::full_image f = peer::parse_full_image(p);
            width = f.width, height = f.height, parts = f.parts;
            frame.assign(std::size_t(width) * height, 0);
            known.assign(frame.size(), 0);
            mpp.clear();
            ++full_images;
            // Chunk numbers restart at 0 after each full image, but run on from one multi-part
            // packet to the next; `numbers` and the counters are never reset.
            next_number = 0;
            return true;
        }
        case 1: {
            const peer::image_part part = peer::parse_image_part(p);
            if (part.packet_number != next_number)
                return fail("packet number " + std::to_string(part.packet_number) + ", expected " + std::to_string(next_number));
            ++next_number;
            numbers.push_back(part.packet_number);
            // An empty `mpp` marks the first chunk of a packet, whose size field sets the total.
            // With a total of 3000 and chunks of 1400, 1400 and 200, the first two calls only
            // store and the third applies.
            if (mpp.empty()) expected_size = part.data_size;
            else if (part.data_size != expected_size) return fail("mpp size changed between chunks");
            mpp.insert(mpp.end(), part.data.begin(), part.data.end());
            ++chunks;
            if (mpp.size() > expected_size) return fail("more bytes than the mpp size");
            if (mpp.size() == expected_size) return apply();
            return true;
        }
        case 2: ++frame_ends; return true;
        default: return fail("image sub-id " + std::to_string(p.server[0]));
        }
    }

    // the frame without the markers' tags
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> out(frame.size());
        for (std::size_t i = 0; i < frame.size(); ++i) out[i] = frame[i] & 0x00FFFFFF;
        return out;
    }

    std::uint32_t width = 0, height = 0, parts = 0;
    std::vector<std::uint32_t> frame, known;
    std::vector<unsigned char> mpp;
    std::uint32_t expected_size = 0;
    std::uint32_t next_number = 0;
    std::vector<std::uint32_t> numbers;
    int full_images = 0, frame_ends = 0, chunks = 0, mpps = 0, parts_applied = 0;
    // The last failure; a later success does not clear it, so go by what `take()` returns.
    std::string error;

private:
    bool fail(const std::string& what) {
        error = what;
        return false;
    }
    bool apply() {
        ++mpps;
        try {
            ds::mpp_reader reader(mpp.data(), mpp.size());
            for (ds::mpp_part part; reader.next(part);) {
                // An empty part leaves its stripe of the frame as it was.
                if (part.size == 0) continue;
                const ds::image_metrics m(width, height, parts, part.index);
                zbk::raw_vector<unsigned char> decoded;
                ppmd::pin_stream in(part.data, part.data + part.size);
                ppmd::pout_stream out(decoded);
                ppmd::decoder().decode(in, out, ds::rect_encoding::worst_case_bytes(m.part_cells()));
                std::vector<std::uint32_t> markers(m.part_cells(), 0);
                ds::rect_encoding dec(width, static_cast<std::uint32_t>(m.part_rows()));
                dec.decode(decoded.data(), decoded.data() + decoded.size(), markers.data());
                // The offset is in bytes and the frame in 32-bit pixels: offset 25600 is pixel
                // 6400, the start of row 10 at width 640.
                const std::size_t first = m.part_offset() / 4;
                ds::color_unreduce({markers.data(), markers.size()}, {frame.data() + first, markers.size()},
                                   {known.data() + first, markers.size()});
                ++parts_applied;
            }
        } catch (const ds::exception& e) {
            std::string s;
            for (wchar_t c : e.message) s += c < 128 ? static_cast<char>(c) : '?';
            // Dropping the block lets the next chunk start a new packet; parts applied before the
            // exception stay in the frame and in the count.
            mpp.clear();
            return fail("mpp: " + s);
        }
        mpp.clear();
        return true;
    }
};

} // namespace zv_test
