#pragma once
// Which of a participant's mouse and key actions go to the presenter. A press, a turn of the
// wheel and a key act on what the participant points at, so they go out only while his pointer
// is on the picture he sees, not on a band around it or outside his window, and only while the
// picture he acted on is still the one shown (not after a long wait behind a busy guest). A
// release goes out exactly when its press did, wherever the pointer is by then (at the nearest
// point of the picture) and however long it waited: else the presenter's button or key would
// stay down. When the participant's window loses the keyboard, the releases that would never
// come here go out at once.
#include "engine/display/display_geometry.hpp"
#include "protocol/session_messages.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace ds {

class remote_input_filter {
public:
    // a key an input method takes goes down under this virtual key and comes up under its own
    static constexpr std::uint32_t process_key = 0xE5;

    // `acts`: a press made now may act (the pointer on the picture, the action fresh)
    // the position to send the action with, or nothing when it is dropped
    std::optional<point> mouse(std::uint32_t button, point image, bool acts);
    // the key action to send (a release as the release of what went down), or nothing when it
    // is dropped
    std::optional<keyboard_action> key(const keyboard_action& k, bool acts);
    // the presenter released everything (the pointer right was withdrawn)
    void clear();

    bool holds_anything() const { return !buttons_.empty() || !keys_.empty(); }

    // the releases of everything held, which is then forgotten: the buttons' release codes and
    // the keys' releases
    struct releases {
        std::vector<std::uint32_t> buttons;
        std::vector<keyboard_action> keys;
    };
    releases release_all();

private:
    std::set<std::uint32_t> buttons_; // the press's code of each button held
    // each key held, by its virtual key, scan code and extended flag, with its press as sent
    std::map<std::uint32_t, keyboard_action> keys_;
};

} // namespace ds
