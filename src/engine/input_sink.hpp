#pragma once
// ds::input_sink: the presenter's pointer and keyboard as the engine sees them; the host replays
// the participants' input through it, the guest reads the pointer's position.
#include "foundation/geometry.hpp"

#include <cstdint>
#include <optional>

namespace ds {

// The presenter's own mouse and keyboard: where the pointer is, and synthetic input for the
// participants that may steer them.
class input_sink {
public:
    enum mouse_kind { left_up, left_down, middle_up, middle_down, right_up, right_down, wheel };
    // one mouse event at the pointer's current place, without movement
    virtual void mouse(mouse_kind kind, std::int32_t wheel_delta) = 0;
    // the pointer to a place of the virtual screen (clamped to it)
    virtual void move_to(point screen) = 0;
    virtual void key(std::uint8_t virtual_key, std::uint8_t scan_code, bool extended, bool up) = 0;
    // the pointer on the virtual screen; nothing when it cannot be read
    virtual std::optional<point> cursor_position() = 0;
    virtual ~input_sink() = default;
};

} // namespace ds
