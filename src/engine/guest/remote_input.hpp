#pragma once
// Which of a participant's mouse and key actions go to the presenter. A press, a turn of the
// wheel and a key act on what the participant points at, so they go out only while his pointer
// is on the picture he sees, not on a band around it or outside his window. A release goes out
// exactly when its press did, wherever the pointer is by then (at the nearest point of the
// picture): else the presenter's button or key would stay down.
#include "engine/display/display_geometry.hpp"
#include "protocol/session_messages.hpp"

#include <cstdint>
#include <optional>
#include <set>

namespace ds {

class remote_input_filter {
public:
    // the position to send the action with, or nothing when it is dropped
    std::optional<point> mouse(std::uint32_t button, const picture_spot& at);
    // whether the key action goes out, the pointer on the picture or not
    bool key(const keyboard_action& k, bool on_picture);
    // the presenter released everything (the pointer right was withdrawn)
    void clear();

    bool holds_anything() const { return !buttons_.empty() || !keys_.empty(); }

private:
    std::set<std::uint32_t> buttons_; // the press's code of each button held
    std::set<std::uint32_t> keys_;    // virtual key, scan code and extended flag of each key held
};

} // namespace ds
