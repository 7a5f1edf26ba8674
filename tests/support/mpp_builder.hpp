#pragma once
// Builds what a host sends for a frame, with the product's own coders, for the guest's tests:
// the rect-encoded, PPMd-compressed stripes of the changed parts as one multi-part image packet,
// and the 4/1 chunks that carry it.
#include "engine/color.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "peer/wire.hpp"
#include "support/helpers.hpp"

#include <cstdint>
#include <vector>

namespace zv_test {

using byte_vector = std::vector<unsigned char>;

// a rect-encoded stripe (not compressed) whose markers all set `colour`
inline std::vector<unsigned char> filled_stripe(std::uint32_t width, std::uint32_t rows, std::uint32_t colour) {
    std::vector<std::uint32_t> markers(std::size_t(width) * rows, ds::marker::set | colour);
    std::vector<unsigned char> out(ds::rect_encoding::worst_case_bytes(markers.size()));
    ds::rect_encoding enc(width, rows);
    out.resize(enc.encode(markers.data(), out.data()));
    return out;
}

// the compressed rect encoding of markers
inline byte_vector compress_markers(std::vector<std::uint32_t> markers, std::uint32_t width, std::uint32_t rows) {
    std::vector<std::uint32_t> buffer(markers.size() + 1);
    std::copy(markers.begin(), markers.end(), buffer.begin());
    ds::rect_encoding enc(width, rows);
    auto* bytes = reinterpret_cast<unsigned char*>(buffer.data());
    const std::size_t n = enc.encode(buffer.data(), bytes);
    zbk::raw_vector<unsigned char> out;
    ppmd::pin_stream in(bytes, bytes + n);
    ppmd::pout_stream sink(out);
    ppmd::encoder().encode(in, sink);
    return byte_vector(out.begin(), out.end());
}

// Keeps the frame the guest has; each call gives the mpp that brings it to `next`.
class mpp_builder {
public:
    mpp_builder(std::uint32_t w, std::uint32_t h, std::uint32_t p, ds::color_depth::type d)
        : width(w), height(h), parts(p), depth(d), previous_(std::size_t(w) * h, 0) {}

    byte_vector frame_mpp(const std::vector<std::uint32_t>& next, bool force = false) {
        byte_vector mpp;
        bool first = true;
        std::uint32_t last = 0;
        for (std::uint32_t part = 0; part < parts; ++part) {
            const ds::image_metrics m(width, height, parts, part);
            const std::size_t start = m.part_offset() / 4, cells = m.part_cells();
            std::vector<std::uint32_t> markers(cells), mask(cells, 0), known(cells, 0);
            std::uint8_t change = 0;
            const bool same = ds::color_reduce({previous_.data() + start, cells}, {next.data() + start, cells},
                                               {markers.data(), cells}, {mask.data(), cells}, {known.data(), cells},
                                               width, depth, force, false, false, change);
            if (same) continue;
            const byte_vector data = compress_markers(markers, width, static_cast<std::uint32_t>(m.part_rows()));
            if (first) {
                mpp.push_back(static_cast<unsigned char>(part));
                first = false;
            } else {
                for (std::uint32_t skipped = last + 1; skipped < part; ++skipped) put_le32(mpp, 0), mpp.push_back(change);
            }
            put_le32(mpp, static_cast<std::uint32_t>(data.size()));
            mpp.push_back(change);
            mpp.insert(mpp.end(), data.begin(), data.end());
            last = part;
        }
        return mpp;
    }

    std::uint32_t width, height, parts;
    ds::color_depth::type depth;

private:
    std::vector<std::uint32_t> previous_;
};

// the client part of a 4/1 chunk
inline byte_vector image_part_client(std::uint32_t number, std::uint32_t grab_size, std::uint8_t index,
                                     std::uint32_t data_size, const byte_vector& chunk) {
    peer::fields f;
    f.u32(number).u32(grab_size).u8(index).u32(data_size).raw(chunk.data(), chunk.size());
    const peer::bytes& b = f.data();
    return byte_vector(b.begin(), b.end());
}

// an mpp cut into chunks of at most `chunk` bytes
inline std::vector<byte_vector> chunks_of(const byte_vector& mpp, std::size_t chunk) {
    std::vector<byte_vector> out;
    for (std::size_t at = 0; at < mpp.size(); at += chunk)
        out.emplace_back(mpp.begin() + static_cast<std::ptrdiff_t>(at),
                         mpp.begin() + static_cast<std::ptrdiff_t>(std::min(mpp.size(), at + chunk)));
    return out;
}

} // namespace zv_test
