#pragma once
// The presenter's mouse and keyboard for the host engine: the cursor position, and synthetic
// input through mouse_event and keybd_event (it reaches the foreground window, as the user's own);
// the pointer moves with SetCursorPos.
#include "engine/input_sink.hpp"

#include <cstdint>

namespace ds {

// What this program injects carries this in the input's extra information. On one screen the
// participants' keys land in the foreground window, which can be a participant's own window of
// this program; it knows them by the mark and does not send them on again.
inline constexpr std::uintptr_t injected_input_mark = 0x5A56'1A3Du;

// whether the input message being handled now (the thread's last one taken from its queue) is one
// this program injected
bool injected_by_this_program();

class windows_input_sink : public input_sink {
public:
    void mouse(mouse_kind kind, std::int32_t wheel_delta) override;
    void move_to(point screen) override;
    void key(std::uint8_t virtual_key, std::uint8_t scan_code, bool extended, bool up) override;
    std::optional<point> cursor_position() override;
};

} // namespace ds
