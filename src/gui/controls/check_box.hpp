#pragma once
// A check box drawn over the dialog's skin: a white box with a cross when checked and the window
// text beside it in white.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <functional>
#include <string>

namespace ds::gui::controls {

class CheckBox : public window {
public:
    // where the text begins, right of the box; it wraps when the check box is high enough
    static constexpr int text_left = 24;

    CheckBox(const std::wstring& text, window* parent, std::function<void(bool)> changed, int x, int y, int width,
             int height);

    bool is_checked() const { return checked_; }
    // as a click does: the state flips, the callback hears the new state
    void toggle();
    void set_checked(bool on) {
        if (on != checked_) toggle();
    }
    void set_text(const std::wstring& text);
    void set_change_callback(std::function<void(bool)> f) { changed_ = std::move(f); }
    const font& text_font() const { return font_; }

private:
    bool checked_ = false;
    std::function<void(bool)> changed_;
    font font_;
};

} // namespace ds::gui::controls
