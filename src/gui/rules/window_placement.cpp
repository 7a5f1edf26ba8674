#include "gui/rules/window_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace ds::gui {

namespace {

long clamped(long at, long size, long low, long high) {
    if (size >= high - low) return low;
    return std::clamp(at, low, high - size);
}

std::int64_t covered(const rect& r, const std::vector<rect>& others) {
    std::int64_t area = 0;
    for (const rect& o : others)
        if (const auto part = intersection(r, o)) area += std::int64_t(part->width()) * part->height();
    return area;
}

} // namespace

basic_point<long> free_place(const rect& wanted, const std::vector<rect>& others, const rect& screen) {
    const long w = wanted.width(), h = wanted.height();
    // A free place can be slid left and up until it meets another window or the screen's edge:
    // so the places beside the others' edges and along the screen's hold one whenever there is one.
    std::vector<long> xs{wanted.left, screen.left, screen.right - w};
    std::vector<long> ys{wanted.top, screen.top, screen.bottom - h};
    for (const rect& o : others) {
        xs.insert(xs.end(), {o.right + placement_gap, o.left - placement_gap - w});
        ys.insert(ys.end(), {o.bottom + placement_gap, o.top - placement_gap - h});
    }
    for (long& x : xs) x = clamped(x, w, screen.left, screen.right);
    for (long& y : ys) y = clamped(y, h, screen.top, screen.bottom);
    basic_point<long> best{xs.front(), ys.front()};
    std::int64_t best_cover = std::numeric_limits<std::int64_t>::max();
    std::int64_t best_distance = 0;
    for (long y : ys)
        for (long x : xs) {
            const std::int64_t cover = covered(rect(basic_point<long>{x, y}, basic_size<long>{w, h}), others);
            const std::int64_t dx = x - wanted.left, dy = y - wanted.top;
            const std::int64_t distance = dx * dx + dy * dy;
            if (cover < best_cover || (cover == best_cover && distance < best_distance)) {
                best = {x, y};
                best_cover = cover;
                best_distance = distance;
            }
        }
    return best;
}

} // namespace ds::gui
