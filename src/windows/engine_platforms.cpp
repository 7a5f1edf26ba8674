/*
 * Fills the two platform structures with factories for the Windows classes and an input sink.
 * Grabbers, pointer windows and displays are made when the engine calls the factories, whereas the
 * sink exists at once.
 */
#include "windows/engine_platforms.hpp"

#include "windows/display/display.hpp"
#include "windows/display/host_mouse_windows.hpp"
#include "windows/grabber/grabber.hpp"
#include "windows/input.hpp"

namespace ds {

host_platform windows_host_platform() {
    host_platform p;
    p.make_grabber = [](color_depth::type depth) { return make_screen_grabber(depth); };
    p.make_pointer_display = [](std::uint32_t own_user_id) -> std::unique_ptr<host_mouse_display> {
        return std::make_unique<host_mouse_windows>(own_user_id);
    };
    p.input = std::make_shared<windows_input_sink>();
    return p;
}

guest_platform windows_guest_platform(waiting_notice_factory notices) {
    guest_platform p;
    // The lambda keeps the notice factory and passes a copy to each display, so it can be called
    // repeatedly.
    p.make_display = [notices = std::move(notices)](window* parent) -> std::unique_ptr<display_interfaces> {
        return std::make_unique<display>(parent, notices);
    };
    p.input = std::make_shared<windows_input_sink>();
    return p;
}

} // namespace ds
