#pragma once
// What the session player's control panel asks of the player: its buttons and the callbacks it
// is made with. Neutral, so the player's logic can be built without the panel's window.
#include <cstdint>
#include <functional>

namespace ds::sp {

struct player_controls {
    enum type : int { play = 0, pause = 1, fullscreen = 2, zoom = 3 };
};

// what the panel asks of the player, in this order
struct player_callbacks {
    std::function<void(player_controls::type)> button_pressed;
    std::function<void(std::int64_t)> seek;
    std::function<void()> begin_scroll;
    std::function<void(long, long)> scroll;
    std::function<void()> end_scroll;
    std::function<bool()> is_playing;
};

} // namespace ds::sp
