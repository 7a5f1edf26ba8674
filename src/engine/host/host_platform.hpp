#pragma once
// What the host's machine reaches outside the engine: the grabber (its interface is the
// grabber's seam), the pointer windows on the presenter's screen, the recorder and the
// presenter's input devices. The Windows layer and the recorder provide the real ones, tests
// their own.
#include "engine/color.hpp"
#include "engine/grabber/grab_source.hpp"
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
