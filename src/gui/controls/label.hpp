#pragma once
// Labels drawn over the dialog's skin: the text is rendered into a bitmap of the label's size on
// top of the part of the dialog's background behind it. A label also keeps its text as its window
// text. hyperlink_label opens its text as a link when clicked.
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ds::gui::controls {

class Label : public window {
public:
    Label(font_alignment_h alignment, window* parent, const std::wstring& text, DWORD extra_style, const font& f,
          COLORREF colour, int x, int y, int width, int height);

    virtual void set_text(const std::wstring& text);
    void set_font(const font& f);
    void set_colour(COLORREF colour);
    const std::wstring& text() const { return text_; }
    const font& label_font() const { return font_; }

protected:
    void render();

private:
    std::wstring text_;
    font_alignment_h alignment_;
    COLORREF colour_;
    font font_;
    std::shared_ptr<bitmap> bitmap_;
    unsigned rendered_generation_ = 0;
};

// What a text takes in a font on the screen: its height when it wraps within `width`, and its
// width on one line. The substitute fonts of some systems are wider than the ones the layouts
// were drawn for: dialogs measure where a text would otherwise be cut.
long wrapped_text_height(const font& f, const std::wstring& text, long width);
long single_line_width(const font& f, const std::wstring& text);

class hyperlink_label : public Label {
public:
    hyperlink_label(int x, int y, int width, int height, window* parent, const std::wstring& text,
                    font_alignment_h alignment, std::function<void()> click);

private:
    std::function<void()> click_;
    font normal_font_;
};

} // namespace ds::gui::controls
