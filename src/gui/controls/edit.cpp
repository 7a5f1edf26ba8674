#include "gui/controls/edit.hpp"

namespace ds::gui::controls {

Edit::Edit(int x, int y, int width, int height, DWORD style, window* parent, bool multi_line)
    : window(L"", L"EDIT", style | (multi_line ? ES_MULTILINE : ES_AUTOHSCROLL), parent, 0, x, y, width, height) {
    window::set_font(font_);
}

void Edit::set_text(const std::wstring& text) {
    set_alpha(254);
    name(text);
}

void Edit::password_mode(bool on) {
    set_alpha(254);
    // a black circle: the font draws the asterisk small and in light grey shades, hard to see
    send_message(EM_SETPASSWORDCHAR, on ? password_char : 0, 0);
}

} // namespace ds::gui::controls
