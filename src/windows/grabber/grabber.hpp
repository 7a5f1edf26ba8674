#pragma once
// The presenter's screen grabber: each grab step draws one stripe of the shared windows from the
// screen, blacks out what is not shared, compares it with what the guests have and rect-encodes
// the change (the step itself is grab::grab_core; this class is its screen). It holds the share
// switches, the sharing rules with the application table, the bitmaps, and on Windows Vista and 7
// the DirectDraw object that switches desktop composition off.
#include "engine/grabber/grab_core.hpp"
#include "engine/grabber/grab_source.hpp"
#include "engine/grabber/sharing_rules.hpp"
#include "windows/gdi.hpp"
#include "windows/grabber/controlmonitor.hpp"
#include "windows/grabber/desktop_windows.hpp"

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ds {

// A 32-bit DIB section of the picture's size, rows top first (so stripe n of the picture is
// stripe n of the words, as the guests and the recordings read it). Creation is tried a few
// times, then fails with a ds::exception: a size the system never gives must not hang the GUI
// thread.
class grabber_bitmap {
public:
    static constexpr int attempts = 3;
    grabber_bitmap(HDC screen, std::uint32_t width, std::uint32_t height);
    ~grabber_bitmap();
    grabber_bitmap(const grabber_bitmap&) = delete;
    grabber_bitmap& operator=(const grabber_bitmap&) = delete;
    HBITMAP handle() const { return handle_; }
    std::uint32_t* bits() const { return bits_; }

private:
    HBITMAP handle_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};

class grabber : public grab_source, private grab::stripe_canvas {
public:
    // as the host machine makes it: (false, its colour depth, 0); the settings come from the
    // settings file and the login's high-speed mode
    grabber(bool unused, color_depth::type depth, unsigned int unused_too);
    grabber(color_depth::type depth, const grab::grab_settings& settings);
    ~grabber() override;
    grabber(const grabber&) = delete;
    grabber& operator=(const grabber&) = delete;

    // grab_source
    grab_result grab() override;
    bool next_will_be_full() override;
    std::uint64_t next_step_in_ms() const override { return core_.next_step_in_ms(); }
    void request_full_image() override { core_.request_full_image(); }
    std::optional<guests_picture> picture_of_guests() const override;
    void set_stripe_watch(stripe_watch* watch) override { core_.set_stripe_watch(watch); }
    color_depth::type get_color_depth() const override { return core_.color_depth(); }
    void set_color_depth(color_depth::type depth) override { core_.set_color_depth(depth); }
    rect capture_area() const override;
    void share_winui(bool shared) override;
    std::uint32_t get_app_window_count(const std::wstring& key) override;
    void set_app_list_callbacks(const app_list_callbacks& callbacks) override { rules_.set_callbacks(callbacks); }
    void refresh_app_list() override;

    // grabber_gui_interface
    void share_app(const std::wstring& key, bool shared) override { rules_.share_app(key, shared); }
    void share_desktop(bool shared) override;
    void share_monitor(bool both, bool secondary) override;
    void share_transparent_windows(bool shared) override { switches_.transparent = shared; }
    void share_own_windows(bool shared) override;
    void show_control_monitor(bool shown) override { monitor_->show(shown); }
    void share_taskbar(bool shared) override;
    void share_new_apps(bool shared) override { switches_.new_apps = shared; }

    // the presenter's preview; the control monitor unless a test puts another one in
    void set_control_monitor(std::unique_ptr<grab::control_monitor_link> monitor);

    const grab::share_switches& switches() const override { return switches_; }
    const grab::sharing_rules& rules() const { return rules_; }
    const grab::grab_core& core() const { return core_; }
    // the captured picture (top row first), for tests and the control monitor
    const std::uint32_t* picture() const { return capture_ ? capture_->bits() : nullptr; }
    bool cursor_replaced() const { return cursor_replaced_; }

private:
    // stripe_canvas
    grab::screen_layout detect_layout() override;
    void resize(std::uint32_t width, std::uint32_t height) override;
    void reset_window_list() override {
        window_list_reset_ = true;
        pass_memory_.forget();
        last_pass_ = nullptr;
    }
    bool draw_stripe(const stripe& s) override;
    bool stripes_at_once() const override { return !grab::waits_before_each_stripe(rules_.settle_counters()); }
    std::uint32_t* capture() override { return capture_->bits(); }
    std::uint32_t* mask() override { return mask_->bits(); }
    std::uint32_t* known_desktop() override { return known_->bits(); }

    bool draw_normal(const stripe& s);
    // the rules' pass for the stripe (the remembered one when the windows are as they were) and
    // the snapshot of the windows that goes with it
    const grab::pass_result& pass_for(const stripe& s, grab::window_snapshot& snapshot);
    const grab::pass_result& pass_of(const stripe& s, grab::window_snapshot& snapshot);
    // the window's own shape or its rectangle, in picture coordinates
    const region& shape_of(const grab::ordered_window& w, const grab::picture_area& area);
    bool draw_fast(const stripe& s);
    void replace_cursor();
    void copy_from_screen(const stripe& s, DWORD rop);
    // `r` in picture coordinates
    void copy_from_screen(const rect& r, const grab::picture_area& area, DWORD rop);
    void finish_stripe(const stripe& s, const region& non_shared, const region& covered);
    void set_own_windows_alpha(BYTE alpha);

    grab::grab_settings settings_;
    grab::share_switches switches_;
    grab::sharing_rules rules_;
    desktop_windows windows_;
    bool virtualbox_fix_;
    std::unique_ptr<grab::control_monitor_link> monitor_;
    device_context screen_;
    device_context capture_dc_, mask_dc_, known_dc_;
    std::unique_ptr<grabber_bitmap> capture_, mask_, known_;
    std::optional<selected_object> capture_selection_, mask_selection_, known_selection_;
    std::uint32_t width_ = 0, height_ = 0;
    brush black_;
    bool window_list_reset_ = true;
    bool cursor_replaced_ = false;
    std::list<HWND> own_windows_;
    grab::window_snapshot previous_snapshot_, next_full_snapshot_;
    grab::pass_memory pass_memory_;
    grab::pass_result fresh_pass_;
    // the pass the last stripe took, and the shapes of its windows read in this step
    const grab::pass_result* last_pass_ = nullptr;
    std::list<std::pair<grab::window_handle, region>> shapes_;
    // when the rules last read every window (0: never)
    ULONGLONG last_full_pass_ = 0;
    grab::grab_core core_;
};

// What the host installs: the real grabber at the host's colour depth.
std::unique_ptr<grab_source> make_screen_grabber(color_depth::type depth);

} // namespace ds
