// Differential: compressing any input and decompressing it gives the input back.
#include "engine/ppmd.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    zbk::raw_vector<unsigned char> packed, back;
    ppmd::compress(data, data + size, packed);
    ppmd::uncompress(packed.begin(), packed.end(), back);
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
    return 0;
}
