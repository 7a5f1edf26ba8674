/*
 * Ties the decoded picture, the view of it and the pending redraw together, so that the window can
 * paint from one consistent state. A new size goes to the frame first and to the view only once
 * the frame has taken it. Changed image rectangles are mapped through the view into window
 * coordinates and wait in the throttle until they are taken. Outside the scroll phase scroll()
 * throws; inside it, changed rectangles are ignored.
 */
#include "engine/display/display_model.hpp"

#include "foundation/exception.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <climits>

namespace ds {

void display_model::check_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    // A part count of 0 passes this test, since no unsigned height is below 0; it is left to the
    // frame's own check.
    if (height < parts)
        throw ds::exception((boost::wformat(L"Host sent a value for image parts greater than the total height. Height "
                                            L"was %1%, image parts was %2%!") %
                             height % parts)
                                .str());
    picture_frame::check_metrics(width, height, parts);
}

display_model::metrics_change display_model::set_image_metrics(std::uint32_t width, std::uint32_t height,
                                                               std::uint32_t parts) {
    check_image_metrics(width, height, parts);
    metrics_change change;
    change.first = !pictured_;
    // Must be worked out before the view is updated. After clear_picture the view's size is 0 by
    // 0, so the next picture counts as resized even when it has the old size, while `first` stays
    // false.
    change.resized = width != view_.image_width || height != view_.image_height;
    try {
        frame_.set_image_metrics(width, height, parts);
    } catch (const ds::exception&) {
        // the frame let go of the old picture for the new one
        clear_picture();
        throw;
    }
    pictured_ = true;
    if (change.resized) {
        view_.image_width = width;
        view_.image_height = height;
        view_.scroll = offset{};
    }
    return change;
}

void display_model::clear_picture() {
    frame_.clear();
    view_.image_width = view_.image_height = 0;
    view_.scroll = offset{};
    throttle_.clear();
}

std::optional<rect> display_model::apply_part(std::uint8_t index, const unsigned char* data, std::size_t size) {
    std::wstring error;
    const bool applied = frame_.apply_part(index, data, size, &error);
    return frame_.reported_rows(index, applied, error);
}

void display_model::add_dirty(const rect& image_rect) {
    if (scroll_phase_) return;
    const rect r = view_.image_to_window(image_rect);
    // The width is compared in image pixels, before any scaling: in a picture 1920 wide, a
    // rectangle 1920 wide leaves the hold running and one 32 wide ends it.
    throttle_.add(r, image_rect.width() == static_cast<std::int64_t>(view_.image_width));
}

void display_model::scroll(std::int32_t dx, std::int32_t dy) {
    if (!scroll_phase_) throw ds::exception(name_ + L"::scroll() called but scrollphase is not enabled!");
    // the sum is clamped to the picture, so it never grows beyond it
    const auto moved = [](std::int32_t at, std::int32_t by) {
        // Added in 64 bits because the sum can leave the 32-bit range: 2147483647 + 1 stays at
        // 2147483647 instead of overflowing.
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(at) + by, INT32_MIN, INT32_MAX));
    };
    view_.scroll.x = moved(view_.scroll.x, dx);
    view_.scroll.y = moved(view_.scroll.y, dy);
    view_.clamp_scroll();
}

} // namespace ds
