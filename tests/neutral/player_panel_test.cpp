// The player panel's arithmetic: thumbs and times, hover areas, where the seek window and the
// panel go, and when the panel and the cursor show.
#include "gui/rules/panel_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace sp = ds::sp;

// The expected values put the track at x 55 to 343, 288 wide: half an hour of an hour gives 55 +
// 288 / 2 = 199. Fractions are cut off, so one unit before the end of an INT64_MAX recording gives
// 55 + 287 = 342, not 343. That case also rules out a plain 64-bit product of position and 288,
// which would overflow.
TEST(PlayerSlider, PositionThumbAndTimeAgree) {
    struct {
        std::int64_t position, duration;
        long x;
    } cases[] = {
        {1800000, 3600000, 199},            // half of an hour
        {0, 3600000, 55},                   {3600000, 3600000, 343},
        {4000000, 3600000, 343},            // past the end stays at the end
        {-5, 3600000, 55},                  {1, 3600000, 55},
        {1000, 0, 55},                      {1000, -1, 55}, // no duration: no division
        {50, 100, 199},                     // short recordings too, not truncated to 0
        {INT64_MAX - 1, INT64_MAX, 342},    // past 64 bits in the product
        {36000000000LL, 72000000000LL, 199} // 20000 hours
    };
    for (auto c : cases)
        EXPECT_EQ(sp::position_thumb_x(c.position, c.duration), c.x) << c.position << " / " << c.duration;
}

// The inverse mapping, (x - 55) * duration / 288: x 199 in a recording of 100 gives 144 * 100 /
// 288 = 50. An x left or right of the track counts as its nearer end, and a zero or negative
// duration gives 0.
TEST(PlayerSlider, ThumbSeeksTo) {
    struct {
        long x;
        std::int64_t duration, position;
    } cases[] = {
        {199, 3600000, 1800000}, {55, 3600000, 0},   {343, 3600000, 3600000}, {20, 3600000, 0},
        {400, 3600000, 3600000}, {199, 0, 0},        {199, -7, 0},            {199, 100, 50},
        {56, 288, 1},            {199, INT64_MAX, INT64_MAX / 2},
    };
    for (auto c : cases) EXPECT_EQ(sp::position_at(c.x, c.duration), c.position) << c.x << " / " << c.duration;
    // Half of 3600000 must read as thirty minutes, which fixes the unit of positions and durations
    // as milliseconds.
    EXPECT_EQ(sp::seek_label(199, 3600000), L"00:30:00");
    EXPECT_EQ(sp::seek_label(199, 0), L"00:00:00");
}

// The volume track is 42 wide, from 55 to 97, so several percentages share a pixel and the two
// directions are not exact inverses: 3 percent gives 55 + 1.26, cut to 56, while 56 gives 100 /
// 42, cut to 2.
TEST(PlayerSlider, VolumeThumb) {
    struct {
        int percent;
        long x;
    } cases[] = {{50, 76}, {0, 55}, {100, 97}, {-3, 55}, {250, 97}, {1, 55}, {3, 56}};
    for (auto c : cases) EXPECT_EQ(sp::volume_thumb_x(c.percent), c.x) << c.percent;
    struct {
        long x;
        int percent;
    } back[] = {{76, 50}, {55, 0}, {97, 100}, {10, 0}, {120, 100}, {56, 2}};
    for (auto c : back) EXPECT_EQ(sp::volume_at(c.x), c.percent) << c.x;
}

// Both edges of the panel count as inside: x 1 and 418 hit, 0 and 419 miss. The slider areas reach
// 12 past their track's end (355 hits, 356 misses) and overlap in height, so at (60, 40) both
// flags are set.
TEST(PlayerPanel, HoverAreas) {
    struct {
        long x, y;
        bool panel, position, volume;
    } cases[] = {
        {0, 10, false, false, false},   {1, 1, true, false, false},    {418, 57, true, false, false},
        {419, 10, false, false, false}, {60, 40, true, true, true},    {60, 47, true, false, false},
        {60, 20, true, false, true},    {200, 42, true, true, false},  {343 + 12, 42, true, true, false},
        {343 + 13, 42, true, false, false}, {97 + 12, 30, true, false, true}, {54, 40, true, false, false},
    };
    for (auto c : cases) {
        const sp::panel_hover h = sp::hover_of(c.x, c.y, 418, 57, 12, 12);
        EXPECT_EQ(h.over_panel, c.panel) << c.x << "," << c.y;
        EXPECT_EQ(h.over_position, c.position) << c.x << "," << c.y;
        EXPECT_EQ(h.over_volume, c.volume) << c.x << "," << c.y;
    }
}

// While paused, both stay visible. During play, a resting mouse hides both unless it is over the
// panel; a mouse outside the window hides the panel but leaves the cursor.
TEST(PlayerPanel, VisibilityFollowsPlayAndRest) {
    struct {
        bool over_panel, playing, over_window, idle_out, panel, cursor;
    } cases[] = {
        {false, false, true, true, true, true},   // paused: stays whatever the mouse does
        {false, false, false, true, true, true},  {true, true, true, true, true, true},
        {false, true, false, false, false, true}, // playing, mouse elsewhere
        {false, true, true, false, true, true},   // playing, mouse moved lately
        {false, true, true, true, false, false},  // playing, mouse at rest
    };
    for (auto c : cases) {
        const sp::visibility v = sp::panel_visibility(c.over_panel, c.playing, c.over_window, c.idle_out);
        EXPECT_EQ(v.panel, c.panel);
        EXPECT_EQ(v.cursor, c.cursor);
    }
}

// The panel is centred, (800 - 418) / 2 = 191, and ends 80 above the bottom. The seek window takes
// that 191 as an offset to the thumb's x; its last flag lifts it by 40.
TEST(PlayerPanel, Placement) {
    const sp::placement seek = sp::seek_window_place(199, 191, 0, 12, 573, false);
    EXPECT_EQ(seek.x, 199 + 191 - 33);
    EXPECT_EQ(seek.y, 540);
    EXPECT_EQ(sp::seek_window_place(199, 191, 0, 12, 573, true).y, 500);
    const sp::placement panel = sp::panel_place(800, 600, 418, 57);
    EXPECT_EQ(panel.x, 191);
    EXPECT_EQ(panel.y, 600 - 80 - 57);
}
