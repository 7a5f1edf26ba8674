#pragma once
// What a guest reaches outside the engine: its display, the recorder, the pointer position and
// the session's links. The program's start-up installs the real ones; tests their own.
#include "engine/display_interface.hpp"
#include "engine/input_sink.hpp"
#include "engine/session_access.hpp"
#include "engine/session_recorder_link.hpp"

#include <functional>
#include <memory>

namespace ds {

struct guest_platform {
    // the display on the guest window's content window
    std::function<std::unique_ptr<display_interfaces>(window* parent)> make_display;
    std::function<session_recorder_link*()> recorder;
    std::shared_ptr<input_sink> input; // only its pointer position is read
    std::shared_ptr<session_access> session;
};

void set_guest_platform(guest_platform platform);
// the installed one; the recorder and the session default to none and the connection manager
guest_platform get_guest_platform();

} // namespace ds
