#pragma once
// A grabber's results applied to a picture as a guest applies them: full images set the size,
// stripes are rect-decoded from the result's coded bytes and unreduced into the frame.
#include "engine/color.hpp"
#include "engine/grab_result.hpp"
#include "engine/multipart.hpp"
#include "engine/rect_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zv_test {

struct grab_picture {
    std::uint32_t width = 0, height = 0, parts = 0;
    std::vector<std::uint32_t> frame, known;

    // Source: the grab_core the result came from (its buffer's room bounds the coded bytes)
    template <class Source> void take(const ds::grab_result& r, const Source& source) {
        if (r.full_image) {
            width = r.width, height = r.height, parts = r.parts;
            frame.assign(std::size_t(width) * height, 0);
            known.assign(frame.size(), 0);
            return;
        }
        if (r.size == 0) return;
        const ds::image_metrics m(r);
        ASSERT_LE(m.part_offset() + r.size, source.encode_buffer_size());
        ASSERT_NE(r.coded, nullptr) << "the result carries its stripe's bytes";
        std::vector<std::uint32_t> markers(m.part_cells());
        ds::rect_encoding dec(width, static_cast<std::uint32_t>(m.part_rows()));
        const unsigned char* at = r.coded;
        dec.decode(at, at + r.size, markers.data());
        const std::size_t first = m.part_offset() / 4;
        ds::color_unreduce({markers.data(), markers.size()}, {frame.data() + first, markers.size()},
                           {known.data() + first, markers.size()});
    }
    std::vector<std::uint32_t> pixels() const {
        std::vector<std::uint32_t> p(frame);
        for (auto& v : p) v &= 0xFFFFFF;
        return p;
    }
};

} // namespace zv_test
