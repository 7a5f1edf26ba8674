// Differential: compressing any input and decompressing it gives the input back, also across
// the restarts of a full model.
#include "engine/ppmd.hpp"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // a 1 MiB model fills (and restarts) after some 50 KiB of varied input; 10 MiB needs ten times that
    ppmd::memory_mib = 1;
    const std::size_t before = ppmd::restart_count();
    zbk::raw_vector<unsigned char> packed, back;
    ppmd::compress(data, data + size, packed);
    const std::size_t encoder_restarts = ppmd::restart_count() - before;
    ppmd::uncompress(packed.begin(), packed.end(), back);
    if (back.size() != size || std::memcmp(back.data(), data, size) != 0) __builtin_trap();
    // the decoder's model must run out of memory at the same points as the encoder's
    if (ppmd::restart_count() - before != 2 * encoder_restarts) __builtin_trap();
    return 0;
}
