// A compressed stripe from the network or a recording: decoding stays within the input and the
// output limit, whatever the bytes.
#include "engine/ppmd.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A 1 MiB model fills after some 50 KiB of varied output, so the paths of a full model (glue,
    // the rare allocations, restarts) are within reach of inputs of that size; the 10 MiB of the
    // product would need ten times as much for every run.
    ppmd::memory_mib = 1;
    zbk::raw_vector<unsigned char> out;
    const std::size_t limit = std::size_t(1) << 18;
    const std::size_t n = ppmd::uncompress(data, data + size, out, limit);
    if (n != out.size() || n > limit) __builtin_trap();
    return 0;
}
