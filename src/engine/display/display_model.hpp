#pragma once
// The platform-neutral half of a display: the frame rebuilt stripe by stripe from parts that come
// from peers and recordings (every one checked as outside input), the view of it in the window,
// scrolling, and the dirty rectangle with its redraw throttle. The window half paints from it.
#include "engine/display/display_geometry.hpp"
#include "engine/display/redraw_throttle.hpp"
#include "engine/picture_frame.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ds {

class display_model {
public:
    // name: the display's name in its error texts ("display", "player_display")
    explicit display_model(std::wstring name = L"display") : name_(std::move(name)) {}

    struct metrics_change {
        bool first = false;   // the first picture: the window is fitted to it
        bool resized = false; // a new size: new bitmaps, scroll offset reset
    };
    // Throws for a picture no host can have (more parts than rows, no parts, sides beyond 16384,
    // beyond the frame's limit) before anything changes. Every call clears the frame. A picture
    // whose memory is refused throws too, and leaves no picture (as clear_picture does).
    metrics_change set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    // No picture: the frame empty and its memory given back, the view of no size. The next
    // picture is not the first one unless none came before.
    void clear_picture();
    // the same checks alone
    static void check_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts);

    // Decodes one part into the frame; its rows in image coordinates, or nothing for an index the
    // picture does not have. A stripe that cannot be decoded whole is still applied as far as it
    // goes: its index and the error go to the error console.
    // (A received packet's parts go to frame() through decode_image_packet.)
    std::optional<rect> apply_part(std::uint8_t index, const unsigned char* data, std::size_t size);

    // a changed rectangle of the picture (image coordinates); ignored while scrolling
    void add_dirty(const rect& image_rect);
    // the window rectangle to invalidate now, if any (see redraw_throttle)
    std::optional<rect> take_redraw(bool force) { return throttle_.take(force); }
    void clear_dirty() { throttle_.clear(); }
    const rect& dirty() const { return throttle_.dirty(); }

    // throws "<name>::scroll() called but scrollphase is not enabled!" outside the scroll phase
    void scroll(std::int32_t dx, std::int32_t dy);
    void enable_scrollphase(bool on) { scroll_phase_ = on; }
    bool scroll_phase() const { return scroll_phase_; }
    void set_draw_mode(std::uint32_t mode) { view_.mode = mode; }
    // the window's client rectangle, as it is now
    void set_client(const rect& client) { view_.client = client; }

    const display_view& view() const { return view_; }
    display_view& view() { return view_; }
    const picture_frame& frame() const { return frame_; }
    picture_frame& frame() { return frame_; }
    std::uint32_t parts() const { return frame_.parts(); }

private:
    std::wstring name_;
    picture_frame frame_;
    display_view view_;
    redraw_throttle throttle_;
    bool scroll_phase_ = false;
    bool pictured_ = false; // a picture was taken once: the window has been fitted
};

} // namespace ds
