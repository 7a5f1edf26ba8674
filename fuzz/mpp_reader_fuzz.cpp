// A multi-part image packet from the network or a recording: entries stay within the packet.
#include "engine/multipart.hpp"
#include "foundation/exception.hpp"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        ds::mpp_reader reader(data, size);
        for (ds::mpp_part part; reader.next(part);)
            if (part.data < data || part.data + part.size > data + size) __builtin_trap();
    } catch (const ds::exception&) {
    }
    return 0;
}
