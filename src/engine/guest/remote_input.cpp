#include "engine/guest/remote_input.hpp"

namespace ds {

namespace {

// the press of a release's button; 0 for what is no release
std::uint32_t press_of(std::uint32_t button) {
    switch (button) {
    case mouse_action::L_BTN_UP: return mouse_action::L_BTN_DOWN;
    case mouse_action::M_BTN_UP: return mouse_action::M_BTN_DOWN;
    case mouse_action::R_BTN_UP: return mouse_action::R_BTN_DOWN;
    default: return 0;
    }
}

std::uint32_t release_of(std::uint32_t press) {
    switch (press) {
    case mouse_action::L_BTN_DOWN: return mouse_action::L_BTN_UP;
    case mouse_action::M_BTN_DOWN: return mouse_action::M_BTN_UP;
    case mouse_action::R_BTN_DOWN: return mouse_action::R_BTN_UP;
    default: return 0;
    }
}

bool is_press(std::uint32_t button) { return release_of(button) != 0; }

// the scan code and extended flag: what the presenter's side takes of the key data
constexpr std::uint32_t key_place_bits = 0x01FF0000;

// a key as the presenter's side tells keys apart: the left and right Shift share a virtual key
std::uint32_t key_of(const keyboard_action& k) { return (k.virtual_key & 0xFF) | (k.key_data & key_place_bits); }

} // namespace

std::optional<point> remote_input_filter::mouse(std::uint32_t button, point image, bool acts) {
    if (const std::uint32_t press = press_of(button)) {
        if (!buttons_.erase(press)) return std::nullopt;
        return image;
    }
    if (!acts) return std::nullopt;
    if (is_press(button)) buttons_.insert(button);
    return image;
}

std::optional<keyboard_action> remote_input_filter::key(const keyboard_action& k, bool acts) {
    switch (k.type) {
    case keyboard_action::KEY_UP: {
        auto held = keys_.find(key_of(k));
        if (held == keys_.end() && (k.key_data & 0x00FF0000) != 0) {
            // The input method's key went down as its own virtual key and comes up as the
            // key's: the same key, by its place on the keyboard. Else the presenter keeps it down.
            const auto same_place = key_of({keyboard_action::KEY_DOWN, process_key, k.key_data});
            held = keys_.find(same_place);
        }
        if (held == keys_.end()) return std::nullopt;
        keyboard_action release = k;
        release.virtual_key = held->second.virtual_key;
        keys_.erase(held);
        return release;
    }
    case keyboard_action::KEY_DOWN:
        if (!acts) return std::nullopt;
        keys_.emplace(key_of(k), k);
        return k;
    default:
        if (!acts) return std::nullopt;
        return k;
    }
}

void remote_input_filter::clear() {
    buttons_.clear();
    keys_.clear();
}

remote_input_filter::releases remote_input_filter::release_all() {
    releases out;
    for (std::uint32_t press : buttons_) out.buttons.push_back(release_of(press));
    for (const auto& held : keys_) {
        // one stroke's release: the key was down before, once
        const std::uint32_t data = (held.second.key_data & key_place_bits) | 0xC0000001u;
        out.keys.push_back({keyboard_action::KEY_UP, held.second.virtual_key, data});
    }
    clear();
    return out;
}

} // namespace ds
