#pragma once
// The grab step without the screen: picture size and stripe count from the monitors and the
// settings, the pacing of sweeps, check-only passes, the frame flag, the comparison with the
// frame the guests have and the rect encoding of a changed stripe. The pixels come from a
// stripe_canvas: the Windows layer draws the real screen into it, tests and benches their own.
#include "engine/color.hpp"
#include "engine/grab_result.hpp"
#include "engine/grabber/grab_source.hpp"
#include "engine/grabber/window_facts.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ds {
class image_metrics;
}

namespace ds::grab {

// The monitors as the system reports them: the primary at (0, 0), the other one anywhere.
struct screen_layout {
    std::int32_t count = 1;
    std::int32_t primary_width = 0, primary_height = 0;
    std::int32_t other_width = 0, other_height = 0, other_x = 0, other_y = 0;
};

// The shared picture on the virtual screen.
struct picture_area {
    std::uint32_t width = 0, height = 0;
    std::int32_t origin_x = 0, origin_y = 0;
    friend bool operator==(const picture_area& a, const picture_area& b) {
        return a.width == b.width && a.height == b.height && a.origin_x == b.origin_x && a.origin_y == b.origin_y;
    }
};

// Primary, secondary, or both: both take the rectangle the two monitors span on the virtual
// screen, so a monitor left of or above the primary is captured where it is.
picture_area select_picture(const screen_layout& layout, bool both_monitors, bool secondary_monitor);

// The setting, kept within 1..min(255, height), lowered until it divides the height.
std::uint32_t part_count(std::int32_t max_parts, std::uint32_t height);

// Whether a drawn stripe can be used: not while the desktop settles, nor while windows move.
enum class settle_decision { draw, wait_then_draw, skip };
// the desktop's worker window is up: each stripe waits a moment for its animation
inline bool waits_before_each_stripe(const std::array<std::int32_t, 4>& counters) { return counters[0] >= 15; }
settle_decision settle_check(const std::array<std::int32_t, 4>& counters, const window_snapshot& snapshot,
                             const window_snapshot& visible, const window_snapshot& previous);

// What the grabber tells the presenter's preview (the control monitor).
// `picture` is the captured frame (width x height words 0x00RRGGBB, top row first).
class control_monitor_link {
public:
    virtual void set_picture(std::uint32_t width, std::uint32_t height, std::uint32_t parts) = 0;
    virtual void show(bool shown) = 0;
    // a whole-picture copy is due (after the preview opened)
    virtual bool refresh_pending() const = 0;
    virtual void refresh_done() = 0;
    virtual void stripe_taken(const std::uint32_t* picture, std::uint32_t part, bool unchanged) = 0;
    virtual ~control_monitor_link() = default;
};

// Where the grab step gets its pixels from.
class stripe_canvas {
public:
    struct stripe {
        std::uint32_t part = 0, parts = 1;
        std::uint32_t first_row = 0, rows = 0;
        picture_area area;
        // drawn in the step of the stripe before it, right after it: nothing ran in between, so
        // the windows are as that one read them
        bool windows_as_read = false;
    };
    virtual screen_layout detect_layout() = 0;
    // new bitmaps of the picture's size; a ds::exception leaves the canvas unusable until the
    // next successful resize
    virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
    // the next stripe drawing starts a new window list (after a full image)
    virtual void reset_window_list() = 0;
    // draws one stripe into the capture, mask and known-desktop pixels; false: try it again
    virtual bool draw_stripe(const stripe& s) = 0;
    // whether a check-only pass may take its stripes one right after the other in one step
    // (not while each stripe waits for the desktop to settle)
    virtual bool stripes_at_once() const { return true; }
    // width x height words each, top row first
    virtual std::uint32_t* capture() = 0;
    virtual std::uint32_t* mask() = 0;
    virtual std::uint32_t* known_desktop() = 0;
    virtual ~stripe_canvas() = default;
};

struct grab_settings {
    std::uint32_t interval_ms = 300;
    std::int32_t max_parts = 10;
    bool check_only = true;
    bool high_speed = false;
    // the settings file's values ("min_grabber_delay", "max_grabber_parts", "enable_check_only")
    // and the high-speed mode of the login
    static grab_settings from_config();
};

class grab_core {
public:
    grab_core(stripe_canvas& canvas, color_depth::type depth, const grab_settings& settings);

    grab_result grab(bool share_desktop, bool both_monitors, bool secondary_monitor);

    void request_full_image() { full_image_ = true; }
    // the time until a step may start a sweep; 0 while a full image, a sweep or a check-only pass
    // is going on, or once the interval has passed
    std::uint64_t next_step_in_ms() const;
    color_depth::type color_depth() const { return depth_; }
    void set_color_depth(color_depth::type d) { depth_ = d; }
    // the room of the buffer each result's coded bytes lie in, at their part's offset: the last
    // stripe's worst case fits
    std::size_t encode_buffer_size() const { return encode_.size(); }
    const picture_area& area() const { return area_; }
    std::uint32_t parts() const { return parts_; }
    std::uint32_t current_part() const { return current_; }
    bool sweep_done() const { return sweep_done_; }
    const std::vector<std::uint32_t>& previous_frame() const { return previous_; }
    // the frame the guests have, once the first sweep after a full image is through (no known desktop)
    std::optional<guests_picture> picture_of_guests() const;
    void set_control_monitor(control_monitor_link* monitor) { monitor_ = monitor; }
    void set_stripe_watch(stripe_watch* watch) { watch_ = watch; }

private:
    grab_result nothing() const;
    void notice_unchanged(std::uint32_t part, std::uint32_t& counter);
    stripe_canvas::stripe stripe_of(const image_metrics& m, bool windows_as_read) const;
    // the stripe of the capture against the frame the guests have, markers at its place
    bool compare(const image_metrics& m, bool share_desktop, bool check_only, std::uint8_t& change,
                 column_span& columns);
    grab_result check_only_pass(bool share_desktop);

    stripe_canvas& canvas_;
    color_depth::type depth_;
    grab_settings settings_;
    control_monitor_link* monitor_ = nullptr;
    stripe_watch* watch_ = nullptr;
    picture_area area_;
    bool sized_ = false;
    std::uint32_t parts_ = 16;
    std::uint32_t current_ = 0;
    bool full_image_ = true;
    bool first_sweep_ = false;
    bool sweep_done_ = true;
    std::uint64_t sweep_start_ = 0;
    std::vector<std::uint32_t> previous_;
    std::vector<unsigned char> encode_;
    std::uint32_t check_only_notices_ = 0, normal_notices_ = 0;
};

} // namespace ds::grab
