#pragma once
// What the host's machine reaches outside the engine: the grabber, the pointer windows on the
// presenter's screen, the recorder and the presenter's input devices. Each is an interface here;
// the Windows layer and the recorder provide the real ones, tests their own.
#include "engine/color.hpp"
#include "engine/grab_result.hpp"
#include "engine/grabber/app_list_callbacks.hpp"
#include "engine/input_sink.hpp"
#include "engine/session_access.hpp"
#include "engine/session_recorder_link.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/geometry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ds {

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
    virtual ~grabber_gui_interface() = default;
};

// The screen as the host's machine grabs it, one stripe per step.
class grab_source : public grabber_gui_interface {
public:
    // one step; a ds::exception is a failed step that the machine skips
    virtual grab_result grab() = 0;
    // asked after each encoded stripe: true drops it, the next step is a full image
    virtual bool next_will_be_full() = 0;
    // how long from now a step can only answer "nothing grabbed" (0: the next step has work)
    virtual std::uint64_t next_step_in_ms() const { return 0; }
    virtual void request_full_image() = 0;
    virtual color_depth::type get_color_depth() const = 0;
    virtual void set_color_depth(color_depth::type depth) = 0;
    // the frame-sized buffer that holds each encoded stripe at its part's offset
    virtual const unsigned char* encode_buffer() const = 0;
    virtual std::size_t encode_buffer_size() const = 0;
    // x offset of the captured area on the virtual screen
    virtual std::int32_t capture_origin() const = 0;
    virtual void share_winui(bool shared) = 0;
    virtual std::uint32_t get_app_window_count(const std::wstring& key) = 0;
    virtual void set_app_list_callbacks(const app_list_callbacks& callbacks) = 0;
};

// The participants' pointers shown on the presenter's screen.
class host_mouse_display {
public:
    virtual void create(std::uint32_t id, const std::wstring& name, point position) = 0;
    virtual void move(std::uint32_t id, point position) = 0;
    virtual void remove(std::uint32_t id) = 0;
    virtual void hide_all() = 0;
    virtual void show_all() = 0;
    virtual ~host_mouse_display() = default;
};

// How a host gets these. The program's start-up installs the real ones (the Windows layer's
// windows_host_platform); what is not installed falls back to the defaults below.
struct host_platform {
    std::function<std::unique_ptr<grab_source>(color_depth::type)> make_grabber;
    std::function<std::unique_ptr<host_mouse_display>(std::uint32_t own_user_id)> make_pointer_display;
    // the process-wide recorder, or nothing
    std::function<session_recorder_link*()> recorder;
    std::shared_ptr<input_sink> input;
    // the session's links; the connection manager's when not set
    std::shared_ptr<session_access> session;
};

void set_host_platform(host_platform platform);
// the installed one; members never installed are the stand-ins
host_platform get_host_platform();

// No pointer windows (natively, and where a test installs none).
std::unique_ptr<host_mouse_display> make_no_pointer_display();

} // namespace ds
