// A peer's (or a recording's) image size and part layout: accepted exactly within the stated
// bounds, and then the parts tile the frame: whole rows, each after the one before, none past
// the end, together the whole frame.
#include "engine/multipart.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    std::uint32_t v[4];
    std::memcpy(v, data, sizeof v);
    const std::uint32_t width = v[0], height = v[1], parts = v[2], part = v[3];
    const bool valid = width >= 1 && width <= ds::image_metrics::max_side && height >= 1 &&
                       height <= ds::image_metrics::max_side && parts <= ds::image_metrics::max_parts &&
                       parts <= height && part < parts;
    try {
        const ds::image_metrics m(width, height, parts, part);
        if (!valid) __builtin_trap();
        if (m.width() != width || m.height() != height || m.parts() != parts || m.part() != part) __builtin_trap();
        std::uint64_t offset = 0, total = 0;
        for (std::uint32_t i = 0; i < parts; ++i) {
            const std::uint64_t n = m.part_size(i);
            if (n == 0 || n % m.row_bytes() != 0) __builtin_trap();
            if (i == part) {
                offset = total;
                if (n != m.part_size()) __builtin_trap();
            }
            total += n;
        }
        if (total != m.frame_bytes() || m.part_offset() != offset) __builtin_trap();
        if (m.first_row() + m.part_rows() > height || m.part_cells() * 4 != m.part_size()) __builtin_trap();
        try {
            (void)m.part_size(parts);
            __builtin_trap();
        } catch (const ds::exception&) {
        }
    } catch (const ds::exception&) {
        if (valid) __builtin_trap();
    }
    return 0;
}
