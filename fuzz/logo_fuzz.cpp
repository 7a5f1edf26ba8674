// The broker's session logo: compressed bytes from the input, inflated under a cap, then taken
// as a BMP file. Either a ds::exception or a bitmap whose size matches what was inflated.
#include "foundation/bitmap_native.hpp"
#include "foundation/exception.hpp"
#include "foundation/zlib.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> in(data, data + size);
    std::vector<std::uint8_t> out;
    try {
        const std::size_t n = zlib::uncompress(in.data(), in.data() + in.size(), out, 2u << 20);
        if (n != out.size() || n > (2u << 20)) __builtin_trap();
        if (n == 0) return 0;
        ds::bitmap b(out.data(), out.size());
        if (b.data().size() != n || b.width() < 1) __builtin_trap();
    } catch (const ds::exception&) {
    }
    return 0;
}
