// Depths, widths and range lengths straight from the input: every call either works within the
// ranges or throws ds::exception.
#include "engine/color.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 12) return 0;
    std::int32_t depth;
    std::uint16_t width, lens[3];
    std::memcpy(&depth, data, 4);
    std::memcpy(&width, data + 4, 2);
    std::memcpy(lens, data + 6, 6);
    const std::uint8_t flags = size > 12 ? data[12] : 0;
    data += 13 > size ? size : 13;
    size -= 13 > size ? size : 13;

    const std::size_t n = size / 4;
    std::vector<std::uint32_t> grabbed(n), prev(lens[0] % 4096), markers(lens[1] % 4096), mask(n), known(lens[2] % 4096);
    if (n) std::memcpy(grabbed.data(), data, n * 4);
    for (std::size_t i = 0; i < n; ++i) mask[i] = (grabbed[i] & 1) ? 0x00FFFFFF : 0;
    std::uint8_t change_mask = 0;
    try {
        ds::color_reduce({prev.data(), prev.size()}, {grabbed.data(), n}, {markers.data(), markers.size()},
                         {mask.data(), n}, {known.data(), known.size()}, width, ds::color_depth::type(depth),
                         flags & 1, flags & 2, flags & 4, change_mask);
        if (change_mask > 15) __builtin_trap();
    } catch (const ds::exception&) {
    }
    try {
        ds::color_unreduce({grabbed.data(), n}, {prev.data(), prev.size()}, {known.data(), known.size()});
    } catch (const ds::exception&) {
    }
    return 0;
}
