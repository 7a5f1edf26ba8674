#pragma once
// The presenter's mouse and keyboard for the host engine: the cursor position, and synthetic
// input through mouse_event and keybd_event (it reaches the foreground window, as the user's own).
#include "engine/input_sink.hpp"

namespace ds {

class windows_input_sink : public input_sink {
public:
    void mouse(mouse_kind kind, std::int32_t wheel_delta) override;
    void move_to(point p) override;
    void key(std::uint8_t virtual_key, std::uint8_t scan_code, bool extended, bool up) override;
    std::optional<point> cursor_position() override;
};

} // namespace ds
