#pragma once
// Where a display puts the host's picture in its window: centred at its own size when it fits,
// else scaled down to the client area (draw mode 1) or shown one to one at a scroll offset
// (draw mode 0); black bands around a centred picture; the maps between window and image
// coordinates; where the window goes for the first picture.
#include "foundation/geometry.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace ds {

namespace draw_mode {
constexpr std::uint32_t one_to_one = 0;
constexpr std::uint32_t scaled = 1;
} // namespace draw_mode

using offset = basic_point<std::int32_t>;

// Where a point falls on the picture a participant sees: whether the picture shows there (not a
// band around it, nor a place outside the window), and the nearest point the picture shows there
// in image coordinates (no_position while there is no picture to show).
struct picture_spot {
    point image = no_position;
    bool on_picture = false;
    friend bool operator==(const picture_spot& a, const picture_spot& b) {
        return a.image == b.image && a.on_picture == b.on_picture;
    }
};

struct display_view {
    std::uint32_t image_width = 0, image_height = 0;
    rect client;                             // the window's client rectangle, (0, 0, right, bottom)
    std::uint32_t mode = draw_mode::scaled;  // any other value throws "Invalid draw_mode!" where it matters
    offset scroll;                           // image pixels, used one to one only

    bool fits() const;
    offset centring_offset() const;
    // the image-sized rectangle at the centring offset
    rect picture_rect() const;
    // the parts of the client area around a centred picture (none when it is scaled over all of it)
    std::vector<rect> bands() const;

    rect window_to_image(const rect& r) const;
    rect image_to_window(const rect& r) const;
    // a point of the client area in image coordinates; no_position while the client area is empty
    point to_image_point(basic_point<std::int32_t> client_point) const;
    // the part of the client area the picture shows in; nothing while either is empty
    std::optional<rect> shown_picture() const;
    // a point of the client area (or beyond it) against the picture shown
    picture_spot locate(basic_point<std::int32_t> client_point) const;

    void clamp_scroll();
};

// What a paint of `paint` (window coordinates) draws: black bands, then either a one-to-one copy
// of the back buffer or a stretch of part of it.
struct paint_plan {
    std::vector<rect> black;
    std::optional<rect> copy_to; // one to one: the window area, and where it comes from
    offset copy_from;
    std::optional<rect> stretch_to; // scaled: the paint rectangle, and its source in the image
    rect stretch_from;
};
paint_plan plan_paint(const display_view& view, const rect& paint);

// The window for the first picture: client area the size of the picture, centred on the
// primary screen, or maximised when it does not fit there.
struct window_fit {
    bool maximise = false;
    basic_point<std::int32_t> position;
    basic_size<std::int32_t> size;
};
window_fit fit_window(std::uint32_t image_width, std::uint32_t image_height, basic_size<std::int32_t> window,
                      basic_size<std::int32_t> client, basic_size<std::int32_t> screen);

} // namespace ds
