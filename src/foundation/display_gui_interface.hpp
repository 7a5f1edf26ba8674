#pragma once
// How the windows steer a display of the host's picture: the participant's window and the
// controllers use it, the displays implement it, and the guest and the player hand it on. It
// lies this low so that the gui need not include the engine.
#include <cstdint>

namespace ds {

class window;

class display_gui_interface {
public:
    virtual void enable_scrollphase(bool on) = 0;
    virtual void scroll(std::int32_t dx, std::int32_t dy) = 0;
    virtual void set_draw_mode(std::uint32_t mode) = 0; // 0 one to one, 1 scaled
    virtual window* get_window() = 0;
    virtual ~display_gui_interface() = default;
};

} // namespace ds
