// A compressed stripe from the network or a recording: decoding stays within the input and the
// output limit, whatever the bytes.
#include "engine/ppmd.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zbk::raw_vector<unsigned char> out;
    const std::size_t limit = 4 + 4 * 4096;
    const std::size_t n = ppmd::uncompress(data, data + size, out, limit);
    if (n != out.size() || n > limit) __builtin_trap();
    return 0;
}
