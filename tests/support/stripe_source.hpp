#pragma once
// A test source of real frames for the host engine, in place of the screen grabber: a gradient
// with rows of text-like marks and a square that moves from frame to frame. Each grab step
// compares one stripe with the frame the guests have (color_reduce) and rect-encodes it, as the
// grabber does. Sweeps run only while the test allows them, so a test knows what goes out.
#include "engine/color.hpp"
#include "engine/host/host_platform.hpp"
#include "engine/multipart.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace zv_test {

// Frame n of the synthetic picture (0x00RRGGBB pixels, row by row).
inline std::vector<std::uint32_t> synthetic_frame(std::uint32_t width, std::uint32_t height, std::uint32_t n) {
    std::vector<std::uint32_t> f(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t r = (x * 255) / (width ? width : 1), g = (y * 255) / (height ? height : 1), b = (x + y) & 0xFF;
            std::uint32_t p = r << 16 | g << 8 | b;
            // text-like rows: short dark marks on every 12th band of 8 rows
            if ((y / 8) % 12 == 3 && ((x * 7 + y * 3) % 11) < 4) p = 0x101010;
            f[std::size_t(y) * width + x] = p;
        }
    const std::uint32_t side = std::max<std::uint32_t>(4, std::min(width, height) / 5);
    const std::uint32_t x0 = (n * 13) % (width > side ? width - side : 1), y0 = (n * 7) % (height > side ? height - side : 1);
    for (std::uint32_t y = y0; y < y0 + side && y < height; ++y)
        for (std::uint32_t x = x0; x < x0 + side && x < width; ++x) f[std::size_t(y) * width + x] = 0xE03030 + n;
    return f;
}

// What the guests should see of a source pixel after the colour table of the depth.
inline std::uint32_t reduced(std::uint32_t pixel, ds::color_depth::type depth) {
    ds::color_build_lookuptable(depth);
    const std::uint8_t* t = ds::color_lookuptable();
    return std::uint32_t(t[(pixel >> 16) & 0xFF]) << 16 | std::uint32_t(t[(pixel >> 8) & 0xFF]) << 8 | t[pixel & 0xFF];
}

class test_stripe_source : public ds::grab_source {
public:
    using frame_function = std::function<std::vector<std::uint32_t>(std::uint32_t n)>;

    test_stripe_source(std::uint32_t width, std::uint32_t height, std::uint32_t parts, ds::color_depth::type depth)
        : width_(width), height_(height), parts_(parts), depth_(depth),
          frame_([width, height](std::uint32_t n) { return synthetic_frame(width, height, n); }) {}

    // ---- for the test
    void allow_sweeps(int n) { sweeps_allowed_ += n; }
    void set_frames(frame_function f) { frame_ = std::move(f); }
    // the frame the last sweep showed (what the guests should have after it)
    const std::vector<std::uint32_t>& shown() const { return source_; }
    std::uint32_t frames_started() const { return frame_number_; }
    int full_image_requests = 0;
    // steps that grabbed nothing since the last sweep began
    std::uint32_t idle_answers = 0;
    std::function<void()> on_grab; // for a test that fails a step
    bool fail_next = false;
    bool failure_forgets_full_image = false; // a failed step drops the full image it was asked for
    bool drop_next_encoded = false; // next_will_be_full answers true once
    std::uint64_t next_step_in = 0; // what next_step_in_ms answers: the time until a sweep is due

    // ---- the grabber's side
    ds::grab_result grab() override {
        if (on_grab) on_grab();
        if (fail_next) {
            fail_next = false;
            if (failure_forgets_full_image) full_ = false;
            throw ds::exception(L"test source: this step fails");
        }
        ds::grab_result r;
        r.width = width_;
        r.height = height_;
        r.parts = parts_;
        if (full_) {
            full_ = false;
            current_ = 0;
            previous_.assign(std::size_t(width_) * height_, 0);
            encode_.assign(previous_.size() * 4 + 4, 0);
            first_sweep_ = true;
            r.full_image = true;
            r.part = 0;
            r.frame_flag = true;
            return r;
        }
        if (current_ == 0) {
            if (sweeps_allowed_ <= 0) {
                ++idle_answers;
                return r; // nothing grabbed
            }
            --sweeps_allowed_;
            idle_answers = 0;
            source_ = frame_(frame_number_++);
        }
        const ds::image_metrics m(width_, height_, parts_, current_);
        const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
        std::vector<std::uint32_t> mask(cells, 0), known(cells, 0);
        auto* markers = reinterpret_cast<std::uint32_t*>(encode_.data() + m.part_offset());
        std::uint8_t change = 0;
        ds::column_span columns;
        const bool unchanged = ds::color_reduce({previous_.data() + first, cells}, {source_.data() + first, cells},
                                                {markers, cells}, {mask.data(), cells}, {known.data(), cells}, width_,
                                                depth_, first_sweep_, false, false, change, columns);
        r.part = current_;
        r.frame_flag = first_sweep_;
        if (current_ == parts_ - 1) first_sweep_ = false;
        current_ = (current_ + 1) % parts_;
        if (unchanged) return r;
        if (watch_)
            watch_->stripe_markers(r.part, markers, width_, static_cast<std::uint32_t>(m.part_rows()),
                                   static_cast<std::uint32_t>(columns.first), static_cast<std::uint32_t>(columns.end));
        ds::rect_encoding enc(width_, static_cast<std::uint32_t>(m.part_rows()));
        r.size = static_cast<std::uint32_t>(enc.encode(markers, reinterpret_cast<unsigned char*>(markers)));
        r.coded = reinterpret_cast<const unsigned char*>(markers);
        r.change_mask = change;
        return r;
    }
    std::uint64_t next_step_in_ms() const override { return next_step_in; }
    bool next_will_be_full() override {
        if (!drop_next_encoded) return false;
        drop_next_encoded = false;
        full_ = true;
        return true;
    }
    void request_full_image() override {
        ++full_image_requests;
        full_ = true;
    }
    void set_stripe_watch(ds::stripe_watch* watch) override { watch_ = watch; }
    std::optional<ds::guests_picture> picture_of_guests() const override {
        if (full_ || first_sweep_) return std::nullopt;
        ds::guests_picture p;
        p.width = width_;
        p.height = height_;
        p.parts = parts_;
        p.pixels = previous_.data();
        return p;
    }
    ds::color_depth::type get_color_depth() const override { return depth_; }
    void set_color_depth(ds::color_depth::type d) override { depth_ = d; }
    ds::rect capture_area() const override {
        return ds::rect(origin, origin_y, origin + static_cast<std::int32_t>(width_), origin_y + static_cast<std::int32_t>(height_));
    }
    std::int32_t origin = 0, origin_y = 0; // the picture's corner on the virtual screen

    void share_app(const std::wstring&, bool) override {}
    void share_desktop(bool) override {}
    void share_monitor(bool, bool) override {}
    void share_transparent_windows(bool) override {}
    void share_own_windows(bool) override {}
    void show_control_monitor(bool) override {}
    void share_taskbar(bool) override {}
    void share_new_apps(bool) override {}
    const ds::grab::share_switches& switches() const override { return switches_; }
    void share_winui(bool) override {}
    std::uint32_t get_app_window_count(const std::wstring&) override { return 0; }
    void set_app_list_callbacks(const ds::app_list_callbacks&) override {}
    void refresh_app_list() override {}

private:
    std::uint32_t width_, height_, parts_;
    ds::color_depth::type depth_;
    frame_function frame_;
    bool full_ = true;
    bool first_sweep_ = true;
    std::uint32_t current_ = 0;
    int sweeps_allowed_ = 0;
    std::uint32_t frame_number_ = 0;
    std::vector<std::uint32_t> previous_, source_;
    std::vector<unsigned char> encode_;
    ds::grab::share_switches switches_;
    ds::stripe_watch* watch_ = nullptr;
};

// Input that only records what it was asked to do.
class recording_input : public ds::input_sink {
public:
    struct event {
        bool mouse;
        int kind;          // mouse_kind; -2: a move to `to`
        std::int32_t wheel;
        std::uint8_t vk, scan;
        bool extended, up;
        ds::point to;
        bool operator==(const event& o) const {
            return mouse == o.mouse && kind == o.kind && wheel == o.wheel && vk == o.vk && scan == o.scan &&
                   extended == o.extended && up == o.up && to == o.to;
        }
    };
    void mouse(mouse_kind kind, std::int32_t wheel_delta) override {
        events.push_back({true, kind, wheel_delta, 0, 0, false, false, ds::no_position});
    }
    void move_to(ds::point screen) override { events.push_back({true, -2, 0, 0, 0, false, false, screen}); }
    void key(std::uint8_t vk, std::uint8_t scan, bool extended, bool up) override {
        events.push_back({false, -1, 0, vk, scan, extended, up, ds::no_position});
    }
    std::optional<ds::point> cursor_position() override { return cursor; }
    std::optional<ds::point> cursor = ds::point{100, 50};
    std::vector<event> events;
};

inline recording_input::event mouse_event(ds::input_sink::mouse_kind k, std::int32_t wheel = 0) {
    return {true, k, wheel, 0, 0, false, false, ds::no_position};
}
inline recording_input::event move_event(short x, short y) { return {true, -2, 0, 0, 0, false, false, ds::point{x, y}}; }
inline recording_input::event key_event(std::uint8_t vk, std::uint8_t scan, bool extended, bool up) {
    return {false, -1, 0, vk, scan, extended, up, ds::no_position};
}

// The pointer windows, recorded; and passed on to `shown_on` when a test sets one (the real
// pointer windows under Wine).
class recording_pointer_display : public ds::host_mouse_display {
public:
    void create(std::uint32_t id, const std::wstring& name, ds::point p) override {
        log.push_back("create " + std::to_string(id) + " " + narrow(name) + at(p));
        if (shown_on) shown_on->create(id, name, p);
    }
    void move(std::uint32_t id, ds::point p) override {
        log.push_back("move " + std::to_string(id) + at(p));
        if (shown_on) shown_on->move(id, p);
    }
    void remove(std::uint32_t id) override {
        log.push_back("remove " + std::to_string(id));
        if (shown_on) shown_on->remove(id);
    }
    void hide_all() override {
        log.push_back("hide");
        if (shown_on) shown_on->hide_all();
    }
    void show_all() override {
        log.push_back("show");
        if (shown_on) shown_on->show_all();
    }
    std::vector<std::string> log;
    std::unique_ptr<ds::host_mouse_display> shown_on;

private:
    static std::string at(ds::point p) { return " @" + std::to_string(p.x) + "," + std::to_string(p.y); }
    static std::string narrow(const std::wstring& w) {
        std::string s;
        for (wchar_t c : w) s += c < 128 ? static_cast<char>(c) : '?';
        return s;
    }
};

} // namespace zv_test
