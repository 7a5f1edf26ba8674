// The broker's session logo: compressed bytes, inflated under a cap, then taken as a BMP file.
// Either a ds::exception or a bitmap whose size matches what was inflated.
// The first byte: bit 7 set, the rest is the compressed stream as it stands (inflate's own
// checks); clear, the rest is the BMP file, which the harness deflates first (a mutated stream
// fails zlib's checksum, so the bitmap checks would never see a new header). Its low bits pick
// the cap: inflating zero-fills up to 1 MiB of output first, so small caps keep runs fast; 0x7F
// picks one just beyond the 1 MiB step, so that the output grows.
#include "native/bitmap.hpp"
#include "foundation/exception.hpp"
#include "foundation/zlib.hpp"

#include <zlib.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t pick = data[0] & 0x7F;
    const std::size_t cap = pick == 0x7F ? zlib::uncompress_step + (64u << 10) : std::size_t(64) << (pick % 10); // 64 B .. 32 KiB
    std::vector<std::uint8_t> in(data + 1, data + size);
    if (!(data[0] & 0x80)) {
        uLongf n = compressBound(static_cast<uLong>(in.size()));
        std::vector<std::uint8_t> packed(n);
        if (::compress(packed.data(), &n, in.data(), static_cast<uLong>(in.size())) != Z_OK) __builtin_trap();
        packed.resize(n);
        in.swap(packed);
    }
    std::vector<std::uint8_t> out;
    std::size_t n;
    try {
        n = zlib::uncompress(in.data(), in.data() + in.size(), out, cap);
    } catch (const ds::exception&) {
        if (!out.empty()) __builtin_trap(); // a failure leaves nothing behind
        return 0;
    }
    if (n != out.size() || n > cap) __builtin_trap();
    if (n == 0) return 0;
    try {
        ds::bitmap b(out.data(), out.size());
        if (b.data().size() != n || b.width() < 1) __builtin_trap();
    } catch (const ds::exception&) {
    }
    return 0;
}
