#pragma once
// The grabber as the host's machine and the presenter's controls see it; the Windows layer's
// grabber is the real one, tests have their own.
#include "engine/color.hpp"
#include "engine/grab_result.hpp"
#include "engine/grabber/app_list_callbacks.hpp"
#include "foundation/share_switches.hpp"
#include "foundation/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ds {

// The picture as the guests have it after every stripe the grabber coded so far: pixels
// 0x00RRGGBB, top row first, and the known desktop of the same size (a word whose top byte is not
// 0 is a pixel the guests do not know; null: no known desktop).
struct guests_picture {
    std::uint32_t width = 0, height = 0, parts = 0;
    const std::uint32_t* pixels = nullptr;
    const std::uint32_t* known_desktop = nullptr;
};

// Who looks at each changed stripe of a grab step before it is rect-encoded: its markers (a word
// a cell, as the guests apply them, width x rows of them) and the columns its changes lie in; no
// pixel outside them changed.
class stripe_watch {
public:
    virtual void stripe_markers(std::uint32_t part, const std::uint32_t* markers, std::uint32_t width, std::uint32_t rows,
                                std::uint32_t first_column, std::uint32_t end_column) = 0;
    virtual ~stripe_watch() = default;
};

// The share switches the presenter sets.
class grabber_gui_interface {
public:
    virtual void share_app(const std::wstring& key, bool shared) = 0;
    virtual void share_desktop(bool shared) = 0;
    virtual void share_monitor(bool both, bool secondary) = 0;
    virtual void share_transparent_windows(bool shared) = 0;
    virtual void share_own_windows(bool shared) = 0;
    virtual void show_control_monitor(bool shown) = 0;
    virtual void share_taskbar(bool shared) = 0;
    virtual void share_new_apps(bool shared) = 0;
    // the switches as they are now: a chooser made later (after a reconnect) shows them
    virtual const grab::share_switches& switches() const = 0;
    virtual ~grabber_gui_interface() = default;
};

// The screen as the host's machine grabs it, one stripe per step.
class grab_source : public grabber_gui_interface {
public:
    // one step, with the stripe's coded bytes; a ds::exception is a failed step that the machine skips
    virtual grab_result grab() = 0;
    // asked after each encoded stripe: true drops it, the next step is a full image
    virtual bool next_will_be_full() = 0;
    // how long from now a step can only answer "nothing grabbed" (0: the next step has work)
    virtual std::uint64_t next_step_in_ms() const { return 0; }
    virtual void request_full_image() = 0;
    // nothing while a full image or the first sweep after it is under way; valid until the next step
    virtual std::optional<guests_picture> picture_of_guests() const = 0;
    // shown every changed stripe from now on (null: none); a grabber that cannot tells no one
    virtual void set_stripe_watch(stripe_watch* watch) { (void)watch; }
    virtual color_depth::type get_color_depth() const = 0;
    virtual void set_color_depth(color_depth::type depth) = 0;
    // the rectangle of the virtual screen the picture shows (empty before the first grab)
    virtual rect capture_area() const = 0;
    virtual void share_winui(bool shared) = 0;
    virtual std::uint32_t get_app_window_count(const std::wstring& key) = 0;
    virtual void set_app_list_callbacks(const app_list_callbacks& callbacks) = 0;
    // the applications as they run now, told to the chooser (also before the first grab step)
    virtual void refresh_app_list() = 0;
};

} // namespace ds
