// Arbitrary picture packets (type 4) to a guest that has a picture: image reception's numbering,
// sizes, parts and decoding.
#include "guest_session_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_guest_packets(data, size, true);
}
