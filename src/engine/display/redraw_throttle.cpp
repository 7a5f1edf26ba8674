#include "engine/display/redraw_throttle.hpp"

namespace ds {

void redraw_throttle::add(const rect& r, bool whole_width) {
    if (!whole_width) throttle_.expire();
    dirty_ = dirty_.is_zero() ? r : bounding_rect(dirty_, r);
}

std::optional<rect> redraw_throttle::take(bool force) {
    if (dirty_.is_zero()) return std::nullopt;
    // asked also when forced, so that a forced redraw begins the next hold
    if (!throttle_.check_restart() && !force) return std::nullopt;
    const rect r = dirty_;
    dirty_ = rect();
    return r;
}

} // namespace ds
