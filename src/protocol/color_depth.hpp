#pragma once
// The colour depths a presenter may choose, as the wire and the windows that offer them know
// them; what they mean for the pixels is the engine's colour reduction.
#include <cstdint>

namespace ds {

namespace color_depth {
enum type : std::int32_t {
    bits_4 = 0,
    bits_8 = 1,
    bits_12 = 2,
    bits_16 = 3,
    bits_24 = 4,
    none = 6, // guest: no depth known yet
};
} // namespace color_depth

} // namespace ds
