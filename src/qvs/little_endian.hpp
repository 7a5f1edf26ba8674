/*
 * Shifting the unsigned form of a value puts its low byte first and reads it back alike, so the
 * machine's own byte order plays no part.
 */
#pragma once
// The recording files' integers: little-endian whatever the machine.
#include <cstddef>
#include <type_traits>

namespace qvs {

template <class T> void put_le(unsigned char* out, T value) {
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[i] = static_cast<unsigned char>(v & 0xFFu);
        v = static_cast<U>(v >> 8);
    }
}

template <class T> T get_le(const unsigned char* in) {
    using U = std::make_unsigned_t<T>;
    U v = 0;
    // From the highest byte down: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<U>((v << 8) | in[i]);
    return static_cast<T>(v);
}

} // namespace qvs
