#include "gui/controls/button.hpp"

#include "foundation/exception.hpp"

#include <iostream>
#include <utility>

namespace ds::gui::controls {

namespace {

constexpr DWORD button_style = 0x5000000B; // WS_CHILD | WS_VISIBLE | BS_OWNERDRAW

} // namespace

Button::bitmap_set Button::bitmaps_of(int type) {
    switch (type) {
    case 0: return {120, 117, 119, 118, 129};
    case 1: return {126, 123, 125, 124, 130};
    case 2: return {150, 156, 160, 161, 156};
    case 3: return {150, 158, 159, 167, 158};
    case 4: return {150, 151, 153, 165, 151};
    case 5: return {150, 162, 163, 164, 162};
    case 6: return {222, 220, 220, 220, 221};
    case 7: return {232, 230, 230, 230, 231};
    case 8: return {243, 240, 241, 240, 242};
    case 9: return {253, 250, 251, 250, 252};
    case 10: return {271, 270, 270, 270, 270};
    case 11: return {263, 260, 261, 260, 262};
    case 12:
    case 24: return {311, 310, 310, 310, 310};
    case 13: return {321, 320, 320, 320, 320};
    case 14: return {331, 330, 330, 330, 330};
    case 16: return {333, 332, 332, 332, 332};
    case 18: return {361, 360, 360, 360, 360};
    case 19: return {371, 370, 370, 370, 370};
    case 20: return {341, 340, 340, 340, 340};
    case 21: return {351, 350, 350, 350, 350};
    case 22: return {391, 390, 390, 390, 390};
    case 23: return {393, 392, 392, 392, 392};
    default: throw ds::exception(L"Invalid Button::bsize::type!");
    }
}

basic_size<long> Button::size_of(int type) {
    const auto mask = cached_bitmap(bitmaps_of(type).mask);
    return {mask->width(), mask->height()};
}

Button::Button(const std::wstring& text, basic_point<long> top_left, int type, window* parent, bool tab_stop)
    : window(text, L"BUTTON", tab_stop ? button_style | WS_TABSTOP : button_style, parent, 0, top_left.x, top_left.y,
             size_of(type).cx, size_of(type).cy),
      type_(type) {
    set_message_handler(WM_COMMAND, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        std::wcout << L"--> ds::gui::controls::Button::wm_command(const window*, const WPARAM wparam, const LPARAM) called\n";
        const WORD code = HIWORD(wparam);
        if (code != 0 && code != 2) return {0, true};
        if (click_) {
            const auto click = click_;
            click();
            if (window::alive(this)) invalidate_rect(hwnd());
        }
        return {0, false};
    });
    set_message_handler(WM_LBUTTONDBLCLK, [this](window&, WPARAM wparam, LPARAM lparam) -> message_result {
        send_message(WM_LBUTTONDOWN, wparam, lparam); // a double click is a second press
        return {0, false};
    });
    set_message_handler(WM_KEYDOWN, [](window&, WPARAM wparam, LPARAM) -> message_result {
        return {0, wparam != VK_SPACE};
    });
    set_message_handler(WM_DRAWITEM, [this](window&, WPARAM, LPARAM lparam) { return on_draw_item(lparam); });
    const message_handler moved = [this](window&, WPARAM, LPARAM lparam) { return on_mouse_move(lparam); };
    set_message_handler(WM_MOUSEMOVE, [this](window&, WPARAM wparam, LPARAM lparam) {
        if (!(wparam & MK_LBUTTON)) {
            // its release went elsewhere; a drag it held ends here
            if (drag_handle_ && pressed_) end_hold();
            pressed_ = false;
            if (!window::alive(this)) return message_result{0, true};
        }
        return on_mouse_move(lparam);
    });
    set_message_handler(WM_NCMOUSEMOVE, moved);
    set_message_handler(WM_LBUTTONDOWN, [this](window&, WPARAM, LPARAM) -> message_result {
        if (drag_handle_) {
            hold();
            if (press_) {
                const auto press = press_;
                press();
            }
            // handled: the standard button would take the focus, and give up the mouse with it
            return {0, true};
        }
        pressed_ = true;
        if (!press_) return {0, true}; // the standard button never sees the press
        const auto press = press_;
        press();
        if (window::alive(this)) invalidate_rect(hwnd());
        return {0, false};
    });
    set_message_handler(WM_LBUTTONUP, [this](window&, WPARAM, LPARAM) -> message_result {
        // only a press that began here clicks: hovering holds the capture, so a release after a
        // press elsewhere (a box that closed under the pointer, say) comes here too
        const bool pressed = std::exchange(pressed_, false);
        if (!click_) return {0, true};
        if (!pressed) return {0, false};
        // a callback may run a modal box, which must get the mouse
        if (GetCapture() == hwnd()) {
            highlighted_ = false;
            release_capture();
        }
        const auto click = click_;
        click();
        if (window::alive(this)) invalidate_rect(hwnd());
        return {0, false};
    });
    set_message_handler(WM_CAPTURECHANGED, [this](window&, WPARAM, LPARAM lparam) -> message_result {
        if (drag_handle_ && pressed_ && reinterpret_cast<HWND>(lparam) != hwnd()) end_hold();
        return {0, false};
    });
    set_message_handler(WM_SETFOCUS, [this](window&, WPARAM, LPARAM) -> message_result {
        set_highlighted(true);
        return {0, false};
    });
    set_message_handler(WM_KILLFOCUS, [this](window&, WPARAM, LPARAM) -> message_result {
        set_highlighted(false);
        return {0, false};
    });
    if (parent) {
        parent->set_message_handler(WM_CTLCOLORBTN, [](window&, WPARAM wparam, LPARAM) -> message_result {
            set_bk_mode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
            return {reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH)), true};
        });
    }
}

std::wstring Button::get_text() const { return get_name(); }

void Button::set_text(const std::wstring& text) {
    name(text);
    invalidate_rect(hwnd());
}

void Button::set_click_callback(std::function<void()> f) { click_ = std::move(f); }
void Button::set_press_callback(std::function<void()> f) { press_ = std::move(f); }
void Button::set_mouse_move_callback(std::function<void()> f) { mouse_move_ = std::move(f); }

void Button::hold() {
    if (!drag_handle_) return;
    pressed_ = true;
    // the capture brings the release from outside the window only to the foreground window; a
    // press makes it so on Windows, while Wine can leave an active window behind the desktop
    const HWND top = GetAncestor(hwnd(), GA_ROOT);
    if (top && GetForegroundWindow() != top) SetForegroundWindow(top);
    if (GetCapture() != hwnd()) SetCapture(hwnd());
}

// the end of a drag whose release this handle did not see
void Button::end_hold() {
    pressed_ = false;
    if (GetCapture() == hwnd()) ReleaseCapture();
    if (!click_) return;
    const auto click = click_;
    click();
    if (window::alive(this)) invalidate_rect(hwnd());
}

void Button::set_highlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    invalidate_rect(hwnd());
}

message_result Button::on_mouse_move(LPARAM lparam) {
    if (mouse_move_) {
        const auto moved = mouse_move_;
        moved();
        if (!window::alive(this)) return {0, true};
    }
    if (!hover_tracking_) return {0, false};
    const basic_point<long> p =
        client_to_screen(hwnd(), {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))});
    // Under the pointer is where the screen shows the button: a window that came up over it, or
    // its own window hidden, ends the hover, and the capture with it, or the first click there
    // would come here.
    const bool inside = window_rect().contains(p) && under_point(hwnd(), p);
    if (inside && !highlighted_) {
        SetCapture(hwnd());
        highlighted_ = true;
        invalidate_rect(hwnd());
    } else if (!inside && highlighted_) {
        pressed_ = false; // without the capture its release is not seen here
        release_capture();
        highlighted_ = false;
        invalidate_rect(hwnd());
    }
    return {0, false};
}

message_result Button::on_draw_item(LPARAM lparam) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
    if (!item) return {0, false};
    const bitmap_set set = bitmaps_of(type_);
    const rect area = to_rect(item->rcItem);
    device_context memory = device_context::compatible_with(item->hDC);
    {
        selected_object mask = memory.select(cached_bitmap(set.mask)->handle());
        bitblt(item->hDC, area.left, area.top, area.width(), area.height(), memory.hdc(), 0, 0, SRCAND);
    }
    const int image = (item->itemState & ODS_DISABLED) ? set.disabled
                      : (item->itemState & ODS_SELECTED) ? set.pressed
                      : highlighted_                     ? set.highlighted
                                                         : set.normal;
    {
        selected_object state = memory.select(cached_bitmap(image)->handle());
        bitblt(item->hDC, area.left, area.top, area.width(), area.height(), memory.hdc(), 0, 0, SRCPAINT);
    }
    const std::wstring text = get_name();
    if (!text.empty())
        font_.draw_text(item->hDC, area, text, font_alignment_h::centre, font_alignment_v::centre, RGB(255, 255, 255), true);
    return {0, false};
}

} // namespace ds::gui::controls
