#pragma once
// The control monitor: a small top-most window on the presenter's screen showing, scaled down,
// the picture as the grabber takes it. The grabber sets the picture's size and part count, opens
// it through show_control_monitor and tells it of every stripe it takes, handing over the
// picture's pixels; the window repaints from the monitor's own copy.
#include "engine/grabber/grab_core.hpp"
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ds {

class controlmonitor : public grab::control_monitor_link {
public:
    // The grabber's picture: 32-bit pixels, `top_row` the first pixel of the top row and
    // `row_step` the pixels from one row to the next below it (negative for a bottom-up DIB
    // section: {bits + (height - 1) * width, -width}).
    struct picture {
        const std::uint32_t* top_row = nullptr;
        std::ptrdiff_t row_step = 0;
    };

    controlmonitor();
    ~controlmonitor() override;
    controlmonitor(const controlmonitor&) = delete;
    controlmonitor& operator=(const controlmonitor&) = delete;

    void set_width(std::uint32_t width) { width_ = width; }
    void set_height(std::uint32_t height) { height_ = height; }
    // throws for a part count of 0
    void set_parts(std::uint32_t parts);
    // the monitor's copy, width x height, black
    void create_image();

    // Opens the window, or, when it is open, restores it and brings it forward.
    void show_control_monitor(bool shown);
    // One stripe taken. With `unchanged` (sent while the refresh is due) the whole picture is
    // copied; otherwise the stripe's rows. Nothing while the window is closed.
    void stripe_notice(std::uint32_t part, bool unchanged, const picture& source);

    bool shown() const { return shown_; }
    // a whole-picture copy is due; the grabber clears it after a sweep of notices
    bool refresh() const { return refresh_; }
    void clear_refresh() { refresh_ = false; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t parts() const { return parts_; }
    // the monitor window while it is open
    window* monitor_window() const;

    // what the grabber tells it: the picture's size and parts (a new black image), the
    // presenter's switch, and each stripe of its picture (top row first)
    void set_picture(std::uint32_t width, std::uint32_t height, std::uint32_t parts) override;
    void show(bool shown) override { show_control_monitor(shown); }
    bool refresh_pending() const override { return refresh_; }
    void refresh_done() override { clear_refresh(); }
    void stripe_taken(const std::uint32_t* picture, std::uint32_t part, bool unchanged) override {
        stripe_notice(part, unchanged, {picture, static_cast<std::ptrdiff_t>(width_)});
    }

protected:
    // the image's rows stretched onto the painted band `to` of the window
    virtual void paint_rows(HDC dc, const rect& to, std::uint32_t first_row, std::uint32_t rows);

private:
    void create_window();
    void copy_rows(std::uint32_t first, std::uint32_t count, const picture& source);
    void redraw_control_monitor();
    message_result on_resize();
    // shrinks the window to a multiple of the part count; true when it did
    bool snap(std::int32_t client_height);
    void on_close();

    std::uint32_t width_ = 0, height_ = 0, parts_ = 16;
    bool shown_ = false;
    bool refresh_ = false;
    std::unique_ptr<window> window_;
    device_context memory_dc_;
    HBITMAP image_ = nullptr;
    std::uint32_t* bits_ = nullptr;
    std::uint32_t image_width_ = 0, image_height_ = 0;
    std::optional<selected_object> selection_;
    // the height a snap could not reach (the window's smallest size): painted as it is
    std::int32_t unsnappable_height_ = -1;
    bool redrawing_ = false;
};

} // namespace ds
