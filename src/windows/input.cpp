/*
 * Injects mouse and keyboard input into the presenter's session and reads the pointer position.
 * Buttons, wheel and keys carry injected_input_mark as extra information, by which
 * injected_by_this_program recognises them when the message comes back. Button events have no
 * coordinates, so move_to must come first when a click belongs elsewhere.
 */
#include "windows/input.hpp"

#include <windows.h>

#include <algorithm>

namespace ds {

bool injected_by_this_program() { return static_cast<std::uintptr_t>(GetMessageExtraInfo()) == injected_input_mark; }

void windows_input_sink::mouse(mouse_kind kind, std::int32_t wheel_delta) {
    DWORD flags = 0;
    DWORD data = 0;
    switch (kind) {
    case left_up: flags = MOUSEEVENTF_LEFTUP; break;
    case left_down: flags = MOUSEEVENTF_LEFTDOWN; break;
    case middle_up: flags = MOUSEEVENTF_MIDDLEUP; break;
    case middle_down: flags = MOUSEEVENTF_MIDDLEDOWN; break;
    case right_up: flags = MOUSEEVENTF_RIGHTUP; break;
    case right_down: flags = MOUSEEVENTF_RIGHTDOWN; break;
    case wheel:
        flags = MOUSEEVENTF_WHEEL;
        // The delta is signed but travels in a DWORD: -120 goes out as 0xFFFFFF88, which Windows
        // reads as -120 again.
        data = static_cast<DWORD>(wheel_delta);
        break;
    default: return;
    }
    // no movement and no coordinates: it acts where the presenter's pointer is
    mouse_event(flags, 0, 0, data, injected_input_mark);
}

void windows_input_sink::move_to(point screen) {
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (width <= 0 || height <= 0) return;
    // The virtual screen can start below zero: with left -1920 and width 3840, x is held within
    // -1920..1919.
    const int x = std::clamp<int>(screen.x, left, left + width - 1);
    const int y = std::clamp<int>(screen.y, top, top + height - 1);
    // exact pixels (absolute SendInput rounds through 0..65535); a failure leaves the pointer where it is
    SetCursorPos(x, y);
}

void windows_input_sink::key(std::uint8_t virtual_key, std::uint8_t scan_code, bool extended, bool up) {
    DWORD flags = 0;
    if (extended) flags |= KEYEVENTF_EXTENDEDKEY;
    if (up) flags |= KEYEVENTF_KEYUP;
    keybd_event(virtual_key, scan_code, flags, injected_input_mark);
}

std::optional<point> windows_input_sink::cursor_position() {
    POINT p;
    if (!GetCursorPos(&p)) return std::nullopt;
    return point{static_cast<short>(p.x), static_cast<short>(p.y)};
}

} // namespace ds
