/*
 * Converts between slider positions and time or volume, and works out hovering, visibility and
 * placement for the player's panel. Results depend on the arguments and the panel_layout constants
 * alone, so calls need no order. Both slider conversions round down, so a value taken to a thumb
 * position and back can come out lower.
 */
#include "gui/rules/panel_geometry.hpp"

#include "foundation/strings.hpp"

#include <cstdint>

namespace ds::sp {

namespace {

// 288 steps for the position and 42 for the volume. The 64-bit type matters: in 32 bits,
// milliseconds x 288 would overflow after about two hours.
constexpr std::int64_t position_span = panel_layout::position_max - panel_layout::position_min;
constexpr std::int64_t volume_span = panel_layout::volume_max - panel_layout::volume_min;

long clamp(long v, long low, long high) { return v < low ? low : (v > high ? high : v); }

} // namespace

// The two early returns also keep a zero duration out of the division. 90,000 ms of 360,000 gives
// 90,000 x 288 / 360,000 = 72, so the thumb stands at 55 + 72 = 127.
long position_thumb_x(std::int64_t position_ms, std::int64_t duration_ms) {
    if (duration_ms <= 0 || position_ms <= 0) return panel_layout::position_min;
    if (position_ms >= duration_ms) return panel_layout::position_max;
    // position < duration: the step stays below the span; a product past 64 bits goes through
    // long double, which no real recording reaches
    const std::int64_t step =
        position_ms <= INT64_MAX / position_span
            ? position_ms * position_span / duration_ms
            : static_cast<std::int64_t>(static_cast<long double>(position_ms) * position_span / duration_ms);
    return panel_layout::position_min + static_cast<long>(step);
}

// For 1000 ms and step 100: 1000 / 288 = 3 with remainder 136, so 300 + 13,600 / 288 = 347 ms. At
// the right end, step 288, the result is exactly the duration.
std::int64_t position_at(long thumb_x, std::int64_t duration_ms) {
    if (duration_ms <= 0) return 0;
    const std::int64_t step = clamp(thumb_x, panel_layout::position_min, panel_layout::position_max) -
                              panel_layout::position_min;
    // duration / span * step + the remainder's share: no overflow for any positive duration
    return duration_ms / position_span * step + duration_ms % position_span * step / position_span;
}

// Only 42 steps carry 101 percentages, so neighbours can share a position: 75 gives 55 + 31 = 86,
// which volume_at reads back as 73.
long volume_thumb_x(int percent) {
    const long p = clamp(percent, 0, 100);
    return panel_layout::volume_min + static_cast<long>(volume_span * p / 100);
}

int volume_at(long thumb_x) {
    const long step = clamp(thumb_x, panel_layout::volume_min, panel_layout::volume_max) - panel_layout::volume_min;
    return static_cast<int>(step * 100 / volume_span);
}

// The cast to unsigned is sound because position_at gives no negative time.
std::wstring seek_label(long thumb_x, std::int64_t duration_ms) {
    return format_duration(static_cast<std::uint64_t>(position_at(thumb_x, duration_ms)));
}

bool within(long value, long low, long high) { return value >= low && value <= high; }

panel_hover hover_of(long rel_x, long rel_y, long panel_width, long panel_height, long position_thumb_width,
                     long volume_thumb_width) {
    panel_hover h;
    h.over_panel = within(rel_x, 1, panel_width) && within(rel_y, 1, panel_height);
    if (!h.over_panel) return h;
    // The ranges are those of the thumb's left edge, so the thumb's width is added for its body to
    // count at the right end.
    h.over_position = within(rel_y, 39, 46) &&
                      within(rel_x, panel_layout::position_min, panel_layout::position_max + position_thumb_width);
    h.over_volume = within(rel_y, 18, 46) &&
                    within(rel_x, panel_layout::volume_min, panel_layout::volume_max + volume_thumb_width);
    return h;
}

// The order sets the priority: a mouse over the panel or a paused player shows both, whatever the
// idle time. Outside the window the panel hides but the cursor stays; the idle time hides both
// only over the window while playing.
visibility panel_visibility(bool over_panel, bool playing, bool over_window, bool idle_ran_out) {
    if (over_panel || !playing) return {true, true};
    if (!over_window) return {false, true};
    return idle_ran_out ? visibility{false, false} : visibility{true, true};
}

placement seek_window_place(long thumb_x, long panel_x, long window_x, long thumb_width, long client_height,
                            bool full_screen) {
    placement p;
    // panel_x and window_x must be in the same coordinates, since only their difference counts.
    p.x = thumb_x + panel_x - window_x - (thumb_width + panel_layout::seek_width) / 2;
    p.y = client_height + (full_screen ? 0 : 40) - 73;
    return p;
}

// A panel of 418 x 57 in an 800 x 600 window stands at (800 - 418) / 2 = 191 and 600 - 80 - 57 =
// 463.
placement panel_place(long window_width, long window_height, long panel_width, long panel_height) {
    return {(window_width - panel_width) / 2, window_height - panel_layout::bottom_gap - panel_height};
}

} // namespace ds::sp
