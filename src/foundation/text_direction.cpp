/*
 * Tests a single unit against fixed values and ranges, converted first to an unsigned number.
 */
#include "foundation/text_direction.hpp"

#include <cstdint>

namespace ds {

bool is_direction_mark(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace ds
