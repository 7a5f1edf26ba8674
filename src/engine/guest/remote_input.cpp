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

bool is_press(std::uint32_t button) {
    return button == mouse_action::L_BTN_DOWN || button == mouse_action::M_BTN_DOWN || button == mouse_action::R_BTN_DOWN;
}

// a key as the presenter's side tells keys apart: the left and right Shift share a virtual key
std::uint32_t key_of(const keyboard_action& k) { return (k.virtual_key & 0xFF) | (k.key_data & 0x01FF0000); }

} // namespace

std::optional<point> remote_input_filter::mouse(std::uint32_t button, const picture_spot& at) {
    if (const std::uint32_t press = press_of(button)) {
        if (!buttons_.erase(press)) return std::nullopt;
        return at.image;
    }
    if (!at.on_picture) return std::nullopt;
    if (is_press(button)) buttons_.insert(button);
    return at.image;
}

bool remote_input_filter::key(const keyboard_action& k, bool on_picture) {
    switch (k.type) {
    case keyboard_action::KEY_UP: return keys_.erase(key_of(k)) != 0;
    case keyboard_action::KEY_DOWN:
        if (!on_picture) return false;
        keys_.insert(key_of(k));
        return true;
    default: return on_picture;
    }
}

void remote_input_filter::clear() {
    buttons_.clear();
    keys_.clear();
}

} // namespace ds
