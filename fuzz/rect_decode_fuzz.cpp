// A stripe from the network or a recording: any stream decodes within the grid or throws.
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t width = 1 + data[0] % 64, rows = 1 + data[1] % 32;
    std::vector<std::uint32_t> cells(std::size_t(width) * rows, 0);
    ds::rect_encoding dec(width, rows);
    try {
        dec.decode(data + 2, data + size, cells.data());
    } catch (const ds::exception&) {
    }
    for (std::uint32_t c : cells)
        if (c > 0x03FFFFFF) __builtin_trap(); // only 26-bit values are ever written
    return 0;
}
