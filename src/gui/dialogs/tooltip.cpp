/*
 * Shows a small text window beside the mouse when it rests over an owner window. The constructor
 * puts handlers on the owner: a move arms the hover tracking, a hover opens the popup, and a real
 * move, a leave or a button press closes it. These handlers hold a pointer to the tooltip, so the
 * destructor has to replace them while the owner lives on.
 */
#include "gui/dialogs/tooltip.hpp"

#include "foundation/exception.hpp"
#include "windows/gdi.hpp"

namespace ds {

namespace {

// A window waits for a modal dialog while it or its top-level window is disabled: a modal run
// disables the windows behind it, the system's file dialogs their owner. Its tips stay closed
// then: they are top-most and would lie over that dialog.
bool waits_for_a_modal_dialog(HWND owner) {
    // The owner may be a child control, which still counts as enabled when only its top-level
    // window is disabled, so both are asked.
    const HWND top = GetAncestor(owner, GA_ROOT);
    return !IsWindowEnabled(owner) || (top && !IsWindowEnabled(top));
}

} // namespace

tooltip::tooltip(window& owner, text_function text) : owner_(&owner), text_function_(std::move(text)) {
    owner.set_message_handler(WM_MOUSEMOVE, [this](window& w, WPARAM wparam, LPARAM lparam) -> message_result {
        // The halves are signed: 0xFFFB means -5, not 65531, for a position left of or above the
        // client area.
        const basic_point<long> p{static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
        // Windows also sends WM_MOUSEMOVE when the mouse has not moved, for instance when a window
        // appears; such a message must not close the popup.
        if (p != last_) close_popup();
        last_ = p;
        // Tracking ends with each hover or leave message, so every move asks for it again.
        TRACKMOUSEEVENT track{};
        track.cbSize = sizeof track;
        track.dwFlags = TME_LEAVE | TME_HOVER;
        track.hwndTrack = w.hwnd();
        track.dwHoverTime = HOVER_DEFAULT;
        if (!TrackMouseEvent(&track)) throw ds::exception(L"TrackMouseEvent() failed!");
        // This handler takes the place of the owner's move handling, so the move is passed on
        // under another message. lparam still holds client coordinates here.
        w.send_message(WM_NCMOUSEMOVE, wparam, lparam);
        return {0, true};
    });
    owner.set_message_handler(WM_MOUSELEAVE, [this](window&, WPARAM, LPARAM) -> message_result {
        close_popup();
        return {0, true};
    });
    owner.set_message_handler(WM_MOUSEHOVER, [this](window&, WPARAM, LPARAM) -> message_result {
        if (!popup_) open_popup();
        return {0, true};
    });
    for (const UINT press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
        // Read before it is replaced: the new handler calls it after closing the popup, and the
        // destructor puts it back.
        message_handler before = owner.message_handler_of(press);
        owner.set_message_handler(press, [this, before](window& w, WPARAM wparam, LPARAM lparam) -> message_result {
            close_popup();
            return before ? before(w, wparam, lparam) : message_result{0, false};
        });
        presses_.emplace_back(press, std::move(before));
    }
}

tooltip::~tooltip() {
    close_popup();
    // The owner may have been destroyed first; then there are no handlers left to replace.
    if (!window::alive(owner_)) return;
    // the owner's moves still reach its own move handling
    owner_->set_message_handler(WM_MOUSEMOVE, [](window& w, WPARAM wparam, LPARAM lparam) -> message_result {
        w.send_message(WM_NCMOUSEMOVE, wparam, lparam);
        return {0, true};
    });
    const message_handler nothing = [](window&, WPARAM, LPARAM) { return message_result{0, false}; };
    owner_->set_message_handler(WM_MOUSELEAVE, nothing);
    owner_->set_message_handler(WM_MOUSEHOVER, nothing);
    // This restores the state found by the constructor, so a press handler set on the owner since
    // then is replaced as well.
    for (auto& [press, before] : presses_) {
        if (before) owner_->set_message_handler(press, std::move(before));
        else owner_->remove_message_handler(press);
    }
}

void tooltip::close_popup() { popup_.reset(); }

// The tip goes below and right of the cursor, but changes sides in the last tenth of the desktop.
// On 1920 x 1080 with a 200 x 40 tip and the text at 0, 0, a cursor at (100, 100) gives (117, 118)
// and one at (1800, 1000) gives (1605, 956).
basic_point<long> tooltip::place(basic_point<long> c, basic_size<long> size, const rect& text, basic_size<long> desktop) {
    const bool right = c.x >= 0.9 * desktop.cx;
    const bool bottom = c.y >= 0.9 * desktop.cy;
    if (right) {
        long x = c.x + 15 + text.left - size.cx - 7;
        long y = c.y + 26;
        if (bottom) {
            x -= 3;
            y = c.y + 15 + text.top - size.cy - 19;
        }
        return {x, y};
    }
    if (bottom) return {c.x + 13, c.y + 15 + text.top - size.cy - 8};
    return {c.x + 17, c.y + 18};
}

void tooltip::open_popup() {
    if (!text_function_ || waits_for_a_modal_dialog(owner_->hwnd())) return;
    // The text function gets the last position in the owner's client coordinates, while the popup
    // is placed by the cursor's screen position.
    const auto [text, show] = text_function_(last_);
    if (!show) return;
    // Kept in a member because the paint handler reads it at each repaint.
    text_ = text;
    POINT cursor{};
    GetCursorPos(&cursor);
    // The 10 x 10 size is provisional: the window must exist before its text and its frame can be
    // measured.
    auto made = std::make_unique<window>(L"", default_class_name, 0x80880000, nullptr, 0x08080008, cursor.x + 15,
                                         cursor.y + 15, 10, 10);
    made->set_alpha(254);
    const font f;
    rect measured(0, 0, max_text_width, 0);
    {
        device_context dc = device_context::for_window(made->hwnd());
        // the text as it stands: an "&" is a character, no mnemonic
        measured = f.calc_text_rect(dc.hdc(), text_, measured, DT_NOPREFIX);
    }
    const rect outer = made->window_rect();
    const rect inner = made->client_rect();
    // The frame's thickness is the outer size less the client size. A text 120 wide in a frame
    // that takes 2 gives 120 + 2 + 1 = 123.
    const basic_size<long> size{measured.width() + outer.width() - inner.width() + 1,
                                measured.height() + outer.height() - inner.height() + 1};
    const rect desktop = window_rect_of(GetDesktopWindow());
    const basic_point<long> at =
        place({cursor.x, cursor.y}, size, measured, {desktop.width(), desktop.height()});
    made->set_message_handler(WM_PAINT, [this](window& w, WPARAM, LPARAM) -> message_result {
        paint_guard paint(w.hwnd());
        const rect client = w.client_rect();
        brush yellow(0x99FFFF);
        fill_rect(paint.dc().hdc(), client, yellow.handle());
        // The flag must match the one used for measuring, or the text would not fit its window.
        font().draw_text(paint.dc().hdc(), client, text_, font_alignment_h::left, font_alignment_v::top, RGB(0, 0, 0),
                         true, DT_NOPREFIX);
        return {0, true};
    });
    // Moved while still hidden, then shown without taking the activation.
    made->move(at, size);
    ShowWindow(made->hwnd(), SW_SHOWNOACTIVATE);
    rethrow_window_exception();
    // Stored last: if a step above throws, the window is destroyed and popup_ stays empty, so the
    // next hover can try again.
    popup_ = std::move(made);
}

} // namespace ds
