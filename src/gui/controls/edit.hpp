#pragma once
// A standard edit field in the default font.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <string>

namespace ds::gui::controls {

class Edit : public window {
public:
    Edit(int x, int y, int width, int height, DWORD style, window* parent, bool multi_line);

    std::wstring get_text() const { return get_name(); }
    void set_text(const std::wstring& text);
    void password_mode(bool on);
    static constexpr wchar_t password_char = L'\u25CF';

private:
    font font_;
};
} // namespace ds::gui::controls
