/*
 * Keeps a checked state and paints it by hand on an owner-drawn button window. Mouse presses and
 * set_checked() both go through toggle(), which flips the state, tells the callback and asks for a
 * repaint; the WM_DRAWITEM handler then draws from checked_ and the window's name.
 */
#include "gui/controls/check_box.hpp"

#include "gui/controls/background_source.hpp"

namespace ds::gui::controls {

CheckBox::CheckBox(const std::wstring& text, window* parent, std::function<void(bool)> changed, int x, int y,
                   int width, int height)
    : window(text, L"BUTTON", 0x5000000B, parent, 0, x, y, width, height), changed_(std::move(changed)) {
    set_message_handler(WM_LBUTTONDOWN, [this](window&, WPARAM, LPARAM) -> message_result {
        toggle();
        return {0, false};
    });
    // Windows reports the second of two quick presses as a double click. Passing it on as a press
    // makes two fast clicks toggle twice.
    set_message_handler(WM_LBUTTONDBLCLK, [this](window&, WPARAM wparam, LPARAM lparam) -> message_result {
        send_message(WM_LBUTTONDOWN, wparam, lparam);
        return {0, false};
    });
    set_message_handler(WM_DRAWITEM, [this](window&, WPARAM, LPARAM lparam) -> message_result {
        set_alpha(254);
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
        if (!item) return {0, true};
        const HDC dc = item->hDC;
        const rect area = to_rect(item->rcItem);
        // the skin behind the box first, so that the text is drawn on a clean ground every time
        if (auto* source = dynamic_cast<background_source*>(this->parent())) source->draw_background_to_dc(dc, area, rect_in_parent());
        device_context wrapped = device_context::wrap(dc);
        brush white(RGB(255, 255, 255));
        {
            selected_object selection = wrapped.select(white.handle());
            draw_rectangle(dc, rect(6, 0, 18, 12));
        }
        font_.draw_text(dc, rect(text_left, area.top, area.right, area.bottom), get_name(), font_alignment_h::left,
                        font_alignment_v::top, RGB(255, 255, 255), true);
        if (checked_) {
            ds::move_to(dc, 6, 0);
            line_to(dc, 17, 11);
            ds::move_to(dc, 6, 11);
            line_to(dc, 17, 0);
        }
        return {0, true};
    });
}

void CheckBox::toggle() {
    checked_ = !checked_;
    if (changed_) {
        // A copy is called, so the callback may replace changed_ or destroy the check box while it
        // runs. In the latter case nothing of this object may be touched afterwards, hence the
        // alive() test.
        const auto changed = changed_;
        changed(checked_);
        if (!window::alive(this)) return;
    }
    invalidate_rect(hwnd());
}

void CheckBox::set_text(const std::wstring& text) {
    name(text);
    invalidate_rect(hwnd());
}

} // namespace ds::gui::controls
