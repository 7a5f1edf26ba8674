#pragma once
// ds::sp::player_display: a recording's picture and pointers in the session player's window. It
// is the guest's display without the waiting notice: it shows the window at once, may be told to
// draw any number of times, never takes the focus, and paints the current frame while a seek
// applies the skipped items unseen (drawing cleared).
#include "windows/display/display.hpp"

namespace ds::sp {

class player_display : public display {
public:
    // the player's window must outlive it
    explicit player_display(window* player_window) : display(player_window, role::player) {}
};

} // namespace ds::sp
