/*
 * Shows a black, top-most window with two lines of text in the middle of the primary screen. The
 * constructor installs both handlers before it shows the window, and closing the window runs the
 * cancel function.
 */
#include "windows/display/wait_notice.hpp"

#include "foundation/texts.hpp"

namespace ds {

namespace {
constexpr int notice_width = 418, notice_height = 170;
}

wait_notice::wait_notice(const std::wstring& title, std::function<void()> cancel) : cancel_(std::move(cancel)) {
    // On a screen 1920 wide, x is 960 - 209 = 751.
    const int x = GetSystemMetrics(SM_CXSCREEN) / 2 - notice_width / 2;
    const int y = GetSystemMetrics(SM_CYSCREEN) / 2 - notice_height / 2;
    window_ = std::make_unique<window>(title.empty() ? L"Zentrova" : title, default_class_name,
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU, nullptr, WS_EX_TOPMOST, x, y, notice_width,
                                       notice_height);
    window_->set_message_handler(WM_PAINT, [](window& w, WPARAM, LPARAM) {
        paint_guard paint(w.hwnd());
        const font f;
        const rect client = w.client_rect();
        fill_rect(paint.dc().hdc(), client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        f.draw_text(paint.dc().hdc(), rect(40, 30, client.right - 20, 50), texts::receive_buffer_dialog_text(0),
                    font_alignment_h::left, font_alignment_v::top, RGB(255, 255, 255), true);
        f.draw_text(paint.dc().hdc(), rect(40, 55, client.right - 20, 75), texts::receive_buffer_dialog_text(1),
                    font_alignment_h::left, font_alignment_v::top, RGB(255, 255, 255), true);
        return message_result{0, true};
    });
    // The handler captures this, so the notice must stay at its address while the window lives.
    // The window is not destroyed here; close() does that.
    window_->set_message_handler(WM_CLOSE, [this](window&, WPARAM, LPARAM) {
        if (cancel_) cancel_();
        return message_result{0, true};
    });
    window_->show();
}

void wait_notice::hide() {
    if (window_) window_->hide();
}

// After this hide() does nothing, and get_window() must not be called.
void wait_notice::close() { window_.reset(); }

} // namespace ds
