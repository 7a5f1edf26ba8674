/*
 * Draws text over the parent's background by way of a bitmap kept for the label. render() composes
 * background and text into that bitmap, and the WM_DRAWITEM handler copies it to the screen,
 * rendering again first if the parent's background generation has moved on. Changes of text, font
 * or colour therefore go through render(). The hyperlink variant adds hover underlining, which
 * uses the mouse capture as its state, and opens its text as a link on a click.
 */
#include "gui/controls/label.hpp"

#include "gui/controls/background_source.hpp"
#include "gui/rules/link_target.hpp"
#include "gui/shell_opener.hpp"

#include <iostream>

namespace ds::gui::controls {

namespace {
constexpr DWORD label_style = 0x5000000D; // WS_CHILD | WS_VISIBLE | SS_OWNERDRAW
}

Label::Label(font_alignment_h alignment, window* parent, const std::wstring& text, DWORD extra_style, const font& f,
             COLORREF colour, int x, int y, int width, int height)
    : window(text, L"STATIC", extra_style | label_style, parent, 0, x, y, width, height), text_(text),
      alignment_(alignment), colour_(colour), font_(f) {
    {
        device_context own = device_context::for_window(hwnd());
        // At least one pixel each way, so that a label made with no width or height still asks for
        // a bitmap of a real size.
        bitmap_ = bitmap::compatible(own.hdc(), width > 0 ? width : 1, height > 0 ? height : 1);
    }
    set_message_handler(WM_DRAWITEM, [this](window&, WPARAM, LPARAM lparam) -> message_result {
        set_alpha(254);
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (!item) return {0, false};
        // the dialog threw its background away (a new size): copy the new one first
        if (auto* source = dynamic_cast<background_source*>(this->parent()))
            if (source->background_generation() != rendered_generation_) render();
        device_context memory = device_context::compatible_with(item->hDC);
        selected_object selection = memory.select(bitmap_->handle());
        const rect area = to_rect(item->rcItem);
        bitblt(item->hDC, area.left, area.top, area.width(), area.height(), memory.hdc(), 0, 0, SRCCOPY);
        return {0, false};
    });
    // Fills the bitmap before the first paint can copy from it.
    render();
}

void Label::render() {
    const rect client = client_rect();
    device_context screen = device_context::for_window(hwnd());
    device_context memory = device_context::compatible_with(screen.hdc());
    selected_object selection = memory.select(bitmap_->handle());
    if (auto* source = dynamic_cast<background_source*>(this->parent())) {
        const rect in_parent = rect_in_parent();
        source->draw_background_to_dc(memory.hdc(), client, in_parent);
        // Recorded with the copy, so that the repaint requested below finds the generations equal.
        // Without it a render started from WM_DRAWITEM would lead to another one at the next
        // paint, without end.
        rendered_generation_ = source->background_generation();
    } else {
        fill_rect(memory.hdc(), client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    // a label's text may come from a peer or a server, where "&" is a character like any other
    font_.draw_text(memory.hdc(), client, text_, alignment_, font_alignment_v::top, colour_, true, DT_NOPREFIX);
    invalidate_rect(hwnd());
}

// text_ is what render() draws; the window's own name is kept equal to it.
void Label::set_text(const std::wstring& text) {
    text_ = text;
    name(text);
    render();
}

void Label::set_font(const font& f) {
    font_ = f;
    render();
}

void Label::set_colour(COLORREF colour) {
    colour_ = colour;
    render();
}

// Measures on the desktop's device context, so no label has to exist yet. The width is the one to
// wrap at, and the height of 65536 just leaves ample room.
long wrapped_text_height(const font& f, const std::wstring& text, long width) {
    device_context screen = device_context::for_window(GetDesktopWindow());
    return f.calc_text_rect(screen.hdc(), text, rect(0, 0, width, 0x10000)).height();
}

long single_line_width(const font& f, const std::wstring& text) {
    device_context screen = device_context::for_window(GetDesktopWindow());
    return f.calc_text_rect(screen.hdc(), text, rect(0, 0, 0x10000, 0x10000), DT_SINGLELINE).width();
}

// SS_NOTIFY is needed for the mouse handlers: without it a static control lets the mouse through
// to the window beneath.
hyperlink_label::hyperlink_label(int x, int y, int width, int height, window* parent, const std::wstring& text,
                                 font_alignment_h alignment, std::function<void()> click)
    : Label(alignment, parent, text, SS_NOTIFY, font(), RGB(255, 255, 255), x, y, width, height),
      click_(std::move(click)) {
    set_message_handler(WM_MOUSEMOVE, [this](window&, WPARAM, LPARAM lparam) -> message_result {
        set_alpha(254);
        // The casts keep the sign: under capture the pointer can be left of or above the label,
        // where a low word of 0xFFFB means -5 and not 65531.
        const basic_point<long> p =
            client_to_screen(hwnd(), {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
        // only where the screen shows the link: a window over it takes the pointer (and the
        // capture) away from it
        if (window_rect().contains(p) && under_point(hwnd(), p)) {
            // Holding the capture marks the hover as begun, so the font is set once on entry and
            // not at each move. The capture also brings the moves outside the label here, which is
            // how the hover ends.
            if (GetCapture() != hwnd()) {
                SetCapture(hwnd());
                Label::set_font(font::underlined());
            }
        } else {
            Label::set_font(normal_font_);
            release_capture();
        }
        return {0, false};
    });
    set_message_handler(WM_LBUTTONUP, [this](window&, WPARAM, LPARAM) -> message_result {
        // what the click runs (a modal box) must get the mouse
        if (GetCapture() == hwnd()) {
            release_capture();
            Label::set_font(normal_font_);
        }
        // Copied before the callback runs, so that a callback that changes the label's text does
        // not change which link is opened.
        const std::wstring link = this->text();
        if (click_) {
            const auto click = click_;
            click();
        }
        // This follows the callback and does not replace it: a label with both runs the callback
        // first and then opens its link.
        if (const auto target = link_target(link)) {
            open_in_shell(*target);
        } else {
            std::wcerr << L"hyperlink_label tried to open its link but it is neither mail nor url: \"" << link
                       << L"\"!\n";
        }
        return {0, false};
    });
    set_message_handler(WM_SETCURSOR, [](window&, WPARAM, LPARAM) -> message_result {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        // TRUE tells Windows that the cursor is settled; default handling could put the arrow
        // back.
        return {TRUE, true};
    });
}

} // namespace ds::gui::controls
