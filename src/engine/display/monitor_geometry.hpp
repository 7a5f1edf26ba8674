#pragma once
// The control monitor's geometry: where its window opens, which rows of the picture a stripe
// covers, which rows of the window a stripe invalidates, how a window height is snapped to a
// multiple of the part count, and which picture rows a painted band of the window shows.
#include "foundation/geometry.hpp"

#include <cstdint>

namespace ds::monitor_geometry {

// a quarter of the picture in each direction, 30 pixels from the top right
rect window_rect(std::uint32_t width, std::uint32_t height);

struct rows {
    std::uint32_t first = 0, count = 0;
    friend bool operator==(const rows& a, const rows& b) { return a.first == b.first && a.count == b.count; }
};

// the picture's rows of a stripe; the last stripe takes the remainder
rows stripe_rows(std::uint32_t part, std::uint32_t height, std::uint32_t parts);
// the window rows that show a stripe: the stripe's share of the client height
rect stripe_client_rect(std::uint32_t part, const rect& client, std::uint32_t parts);
// by how much the client height must shrink to be a multiple of the part count; 0 when it is one
// already or when no multiple is left (the window would vanish)
std::int32_t height_excess(std::int32_t client_height, std::uint32_t parts);
// the rows of the picture that a painted band of the client area shows
rows source_rows(const rect& paint, const rect& client, std::uint32_t height, std::uint32_t parts);

} // namespace ds::monitor_geometry
