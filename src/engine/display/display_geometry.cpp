/*
 * Maps rectangles and points between a window's client area and the picture shown in it, and works
 * out what a repaint has to draw. A picture that fits is centred at its own size whatever the
 * mode; otherwise the mode decides between stretching to the client area and scrolling at one to
 * one. The conversions share the centring offset and the scroll position, so mouse lookup, black
 * borders and copying agree on where the picture lies. Scroll is used as stored, so clamp_scroll
 * has to run after the client or image size changes.
 */
#include "engine/display/display_geometry.hpp"

#include "foundation/exception.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ds {

namespace {

[[noreturn]] void invalid_mode() { throw ds::exception(L"Invalid draw_mode!"); }

// v x numerator / denominator in double precision, truncated toward zero; 0 without a denominator
std::int32_t scaled(std::int32_t v, std::int64_t numerator, std::int64_t denominator, double extra = 0) {
    if (denominator == 0) return 0;
    // The extra is added before truncation: 101 x 960 / 1920 - 2 is 48.5, which becomes 48.
    const double r = static_cast<double>(v) * static_cast<double>(numerator) / static_cast<double>(denominator) + extra;
    const double limit = std::numeric_limits<std::int32_t>::max();
    // Limited first, because converting a double outside the integer's range is undefined.
    return static_cast<std::int32_t>(std::max(-limit, std::min(limit, r)));
}

rect shifted(const rect& r, std::int32_t dx, std::int32_t dy) {
    return rect(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy);
}

short to_short(std::int32_t v) {
    return static_cast<short>(std::max<std::int32_t>(-32767, std::min<std::int32_t>(32767, v)));
}

} // namespace

// An exact match counts as fitting, so no scaling or scrolling applies then.
bool display_view::fits() const {
    return client.width() >= static_cast<std::int64_t>(image_width) && client.height() >= static_cast<std::int64_t>(image_height);
}

// Each axis is centred on its own and gets 0 where the picture is larger than the client area. An
// odd spare pixel goes to the right or bottom: 101 over 100 gives offset 0.
offset display_view::centring_offset() const {
    const std::int64_t dx = std::max<std::int64_t>(0, std::int64_t(client.width()) - image_width);
    const std::int64_t dy = std::max<std::int64_t>(0, std::int64_t(client.height()) - image_height);
    return offset{static_cast<std::int32_t>(dx / 2), static_cast<std::int32_t>(dy / 2)};
}

rect display_view::picture_rect() const {
    const offset c = centring_offset();
    return rect(c.x, c.y, c.x + static_cast<std::int32_t>(image_width), c.y + static_cast<std::int32_t>(image_height));
}

std::vector<rect> display_view::bands() const {
    const rect c(0, 0, client.right, client.bottom);
    const rect p = picture_rect();
    if (fits())
        return {rect(0, 0, c.right, p.top), rect(0, p.top, p.left, p.bottom), rect(p.right, p.top, c.right, p.bottom),
                rect(0, p.bottom, c.right, c.bottom)};
    // The picture does not fit here, so at most one axis can have room to spare, and the bands lie
    // on both sides of that axis.
    if (c.width() > static_cast<std::int64_t>(image_width)) return {rect(0, 0, p.left, c.bottom), rect(p.right, 0, c.right, c.bottom)};
    if (c.height() > static_cast<std::int64_t>(image_height)) return {rect(0, 0, c.right, p.top), rect(0, p.bottom, c.right, c.bottom)};
    return {};
}

rect display_view::window_to_image(const rect& r) const {
    const offset c = centring_offset();
    if (fits()) return shifted(r, -c.x, -c.y);
    if (mode == draw_mode::scaled)
        return rect(scaled(r.left, image_width, client.width()), scaled(r.top, image_height, client.height()),
                    scaled(r.right, image_width, client.width()), scaled(r.bottom, image_height, client.height()));
    if (mode == draw_mode::one_to_one) return shifted(r, scroll.x - c.x, scroll.y - c.y);
    invalid_mode();
}

// Scaling widens the result by 2 pixels on each side, so truncation cannot leave an edge of a
// changed area unpainted. With 1920 image columns in 960, columns 101 to 103 become 48 to 53. The
// result can reach outside the client area.
rect display_view::image_to_window(const rect& r) const {
    const offset c = centring_offset();
    if (fits()) return shifted(r, c.x, c.y);
    if (mode == draw_mode::scaled)
        return rect(scaled(r.left, client.width(), image_width, -2), scaled(r.top, client.height(), image_height, -2),
                    scaled(r.right, client.width(), image_width, 2), scaled(r.bottom, client.height(), image_height, 2));
    if (mode == draw_mode::one_to_one) return shifted(r, c.x - scroll.x, c.y - scroll.y);
    invalid_mode();
}

point display_view::to_image_point(basic_point<std::int32_t> p) const {
    // a minimised window has no client area: no point of it lies on the picture
    if (client.width() <= 0 || client.height() <= 0) return no_position;
    const rect r = window_to_image(rect(p.x, p.y, p.x + 1, p.y + 1));
    return point{to_short(r.left), to_short(r.top)};
}

std::optional<rect> display_view::shown_picture() const {
    if (client.width() <= 0 || client.height() <= 0 || image_width == 0 || image_height == 0) return std::nullopt;
    const rect whole(0, 0, client.right, client.bottom);
    // scaled down, the picture covers the whole client area
    if (!fits() && mode == draw_mode::scaled) return whole;
    return intersection(image_to_window(rect(0, 0, static_cast<std::int32_t>(image_width),
                                             static_cast<std::int32_t>(image_height))),
                        whole);
}

picture_spot display_view::locate(basic_point<std::int32_t> p) const {
    const std::optional<rect> shown = shown_picture();
    if (!shown) return {};
    const bool inside = shown->contains(p);
    // Right and bottom are exclusive, hence the - 1. A 100 pixel wide picture centred in 120 spans
    // 10 to 110, so x = 200 is pulled to 109 and maps to image column 99, with inside false.
    const basic_point<std::int32_t> nearest{std::clamp(p.x, shown->left, shown->right - 1),
                                            std::clamp(p.y, shown->top, shown->bottom - 1)};
    return {to_image_point(nearest), inside};
}

void display_view::clamp_scroll() {
    const std::int64_t limit_x = std::int64_t(image_width) - client.width();
    const std::int64_t limit_y = std::int64_t(image_height) - client.height();
    // A 1920 wide picture in an 800 wide client scrolls at most 1120; with room to spare the
    // scroll returns to 0.
    scroll.x = limit_x < 0 ? 0 : static_cast<std::int32_t>(std::clamp<std::int64_t>(scroll.x, 0, limit_x));
    scroll.y = limit_y < 0 ? 0 : static_cast<std::int32_t>(std::clamp<std::int64_t>(scroll.y, 0, limit_y));
}

paint_plan plan_paint(const display_view& view, const rect& paint) {
    paint_plan plan;
    if (view.fits() || view.mode == draw_mode::one_to_one) {
        for (const rect& band : view.bands())
            if (const auto part = intersection(band, paint)) plan.black.push_back(*part);
        const rect shown = view.image_to_window(
            rect(0, 0, static_cast<std::int32_t>(view.image_width), static_cast<std::int32_t>(view.image_height)));
        const auto visible = intersection(shown, rect(0, 0, view.client.right, view.client.bottom));
        if (!visible) return plan;
        if (const auto area = intersection(*visible, paint)) {
            plan.copy_to = *area;
            const rect source = view.window_to_image(*area);
            // Only the corner is needed, since the copy is one to one and takes its size from
            // copy_to.
            plan.copy_from = offset{source.left, source.top};
        }
        return plan;
    }
    if (view.mode != draw_mode::scaled) invalid_mode();
    plan.stretch_to = paint;
    rect source = view.window_to_image(paint);
    // a sliver of the window still takes a whole pixel of the picture
    const std::int32_t w = static_cast<std::int32_t>(view.image_width), h = static_cast<std::int32_t>(view.image_height);
    // Left and top are limited first because right and bottom build on them. With 1000 image
    // columns stretched over 2000, window columns 4 to 5 map to 2 and 2, which becomes 2 to 3.
    source.left = std::clamp(source.left, 0, w - 1);
    source.top = std::clamp(source.top, 0, h - 1);
    source.right = std::clamp(source.right, source.left + 1, w);
    source.bottom = std::clamp(source.bottom, source.top + 1, h);
    plan.stretch_from = source;
    return plan;
}

window_fit fit_window(std::uint32_t image_width, std::uint32_t image_height, basic_size<std::int32_t> window,
                      basic_size<std::int32_t> client, basic_size<std::int32_t> screen) {
    window_fit fit;
    // Window minus client is the size of the frame, which is added around the picture.
    fit.size.cx = static_cast<std::int32_t>(image_width) + (window.cx - client.cx);
    fit.size.cy = static_cast<std::int32_t>(image_height) + (window.cy - client.cy);
    fit.position.x = (screen.cx - fit.size.cx) / 2;
    fit.position.y = (screen.cy - fit.size.cy) / 2;
    // A negative position means the window exceeds the screen: 1936 on 1920 gives x = -8.
    fit.maximise = fit.position.x < 0 || fit.position.y < 0;
    return fit;
}

} // namespace ds
