#pragma once
// The player panel's arithmetic: where the thumbs of the position and volume sliders stand for a
// time or a volume and back, which parts of the panel the mouse is over, where the seek window and
// the panel go, and when the panel and the cursor show. No window is touched here.
#include <cstdint>
#include <string>

namespace ds::sp {

namespace panel_layout {
// the thumbs' left edges run over these ranges in the panel
constexpr long position_min = 55, position_max = 343, position_y = 40;
constexpr long volume_min = 55, volume_max = 97, volume_y = 15;
constexpr long width = 418, height = 57;
constexpr long seek_width = 54, seek_height = 19;
constexpr long min_window_width = 500, min_window_height = 400;
// the panel's bottom edge stands this far above the window's
constexpr long bottom_gap = 80;
constexpr std::uint64_t idle_ms = 2500;
constexpr std::uint64_t volume_poll_ms = 200;
} // namespace panel_layout

// Recordings run for hours: the products are taken in 64 bits before dividing, and a duration of
// 0 (or less) leaves the thumb at the start and every seek at 0.
long position_thumb_x(std::int64_t position_ms, std::int64_t duration_ms);
std::int64_t position_at(long thumb_x, std::int64_t duration_ms);
long volume_thumb_x(int percent);
int volume_at(long thumb_x);

// what the seek window shows for a thumb position
std::wstring seek_label(long thumb_x, std::int64_t duration_ms);

bool within(long value, long low, long high);

// the mouse relative to the panel (its client's top-left at 0, 0)
struct panel_hover {
    bool over_panel = false, over_position = false, over_volume = false;
};
panel_hover hover_of(long rel_x, long rel_y, long panel_width, long panel_height, long position_thumb_width,
                     long volume_thumb_width);

// whether the panel and the cursor show
struct visibility {
    bool panel = true, cursor = true;
};
visibility panel_visibility(bool over_panel, bool playing, bool over_window, bool idle_ran_out);

struct placement {
    long x = 0, y = 0;
};
// the seek window over the position thumb, in the player window's client
placement seek_window_place(long thumb_x, long panel_x, long window_x, long thumb_width, long client_height,
                            bool full_screen);
// the panel centred in the player window, its bottom edge 80 above the window's
placement panel_place(long window_width, long window_height, long panel_width, long panel_height);

} // namespace ds::sp
