// A multi-part image packet from the network or a recording: entries stay within the packet.
#include "engine/multipart.hpp"
#include "foundation/exception.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ds::for_each_mpp_part(data, size, [&](std::uint32_t, const unsigned char* p, std::uint32_t n) {
            if (p < data || p + n > data + size) __builtin_trap();
        });
    } catch (const ds::exception&) {
    }
    return 0;
}
