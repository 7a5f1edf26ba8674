// Arbitrary session packets of every type to a guest.
#include "guest_session_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_guest_packets(data, size, false);
}
