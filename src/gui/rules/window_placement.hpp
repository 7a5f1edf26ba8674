#pragma once
// Where a new window goes on a screen that holds other windows of the program: free of windows.
#include "foundation/geometry.hpp"

#include <vector>

namespace ds::gui {

// The top-left for a window of `wanted`'s size: `wanted`'s own place when it covers none of
// `others`; else the free place nearest to it, beside the others and inside `screen`; where no
// place is free, the one that covers least of them. The size is kept; a window larger than the
// screen starts at its top-left corner.
basic_point<long> free_place(const rect& wanted, const std::vector<rect>& others, const rect& screen);

// the pixels between a placed window and the one it was put beside
constexpr long placement_gap = 4;

} // namespace ds::gui
