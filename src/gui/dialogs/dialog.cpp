/*
 * Builds the frameless dialog window, answers its window messages and runs it modelessly or in a
 * message loop of its own. Both constructors finish in set_up(), which installs the handlers. A
 * command message goes through on_command() to a control or to the cancel function, and an end_
 * function then stores the result and clears running_, the flag that the loop in run() watches.
 * Painting ends in draw_background_to_dc(), which copies from a picture that is made at need and
 * thrown away when the size changes. The popup list at the end owns dialogs and deletes those that
 * have been answered.
 */
#include "gui/dialogs/dialog.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "gui/rules/window_placement.hpp"

#include <iostream>
#include <vector>

namespace ds::gui::dialogs {

namespace {

constexpr DWORD top_level_style = 0x800A0000; // WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX
constexpr DWORD child_style = 0x5000000D;     // WS_CHILD | WS_VISIBLE | SS_OWNERDRAW

// Usable in the initialiser lists because the base window exists by then. A client area 500 wide
// puts the close button at 473 and the minimise button at 452.
int client_width_of(const window& w) { return static_cast<int>(w.client_rect().width()); }

struct enabled_windows {
    HWND except;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_enabled(HWND window, LPARAM lparam) {
    auto* state = reinterpret_cast<enabled_windows*>(lparam);
    // Only windows enabled now are noted. One that an outer modal run has already disabled is left
    // out, so the end of an inner run does not enable it too early.
    if (window != state->except && IsWindowEnabled(window)) state->found.push_back(window);
    return TRUE;
}

// The thread's other top-level windows, disabled for a modal run and enabled again after it,
// so that nothing behind the dialog handles input meanwhile.
class disabled_for_run {
public:
    explicit disabled_for_run(HWND dialog) {
        enabled_windows state{dialog, {}};
        EnumThreadWindows(GetCurrentThreadId(), &collect_enabled, reinterpret_cast<LPARAM>(&state));
        for (HWND w : state.found) EnableWindow(w, FALSE);
        windows_ = std::move(state.found);
    }
    ~disabled_for_run() {
        // A window may be destroyed while the dialog runs, so each handle is checked before it is
        // enabled.
        for (HWND w : windows_)
            if (IsWindow(w)) EnableWindow(w, TRUE);
    }
    // A copy would enable the windows as soon as it was destroyed, while the dialog still runs.
    disabled_for_run(const disabled_for_run&) = delete;
    disabled_for_run& operator=(const disabled_for_run&) = delete;

private:
    std::vector<HWND> windows_;
};

struct program_windows {
    HWND except;
    rect screen;
    std::vector<rect> found;
};

// The windows a user works with of this program, and of another of its processes on the same
// screen: shown top-level windows of its class that take the keyboard (tool tips and pointer
// windows do not) and are not minimised. One that fills the screen (a picture at full size) is
// left out: nothing beside it is free.
BOOL CALLBACK collect_program_window(HWND w, LPARAM lparam) {
    auto* state = reinterpret_cast<program_windows*>(lparam);
    // TRUE goes on to the next window; FALSE would end the whole enumeration.
    if (w == state->except || !IsWindowVisible(w) || IsIconic(w)) return TRUE;
    if (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_NOACTIVATE) return TRUE;
    // (another process's window can go meanwhile: these calls then fail, and nothing throws here)
    wchar_t name[64] = L"";
    RECT outline{};
    if (!GetClassNameW(w, name, 64) || name != default_class_name || !GetWindowRect(w, &outline)) return TRUE;
    const rect r = to_rect(outline);
    const rect& s = state->screen;
    // The screen is normally the work area. With a 40 pixel task bar at the bottom of a 1920 by
    // 1080 screen, a window from 0,0 to 1920,1040 already counts as filling it.
    if (r.left <= s.left && r.top <= s.top && r.right >= s.right && r.bottom >= s.bottom) return TRUE;
    if (intersection(r, s)) state->found.push_back(r);
    return TRUE;
}

} // namespace

// Members are built in the order of their declaration, the title label last, and set_up() needs
// the buttons' windows to exist.
Dialog::Dialog(const std::wstring& title, int kind, bool modal, window* parent, bool topmost, bool style_flag, int x,
               int y, int width, int height, std::shared_ptr<bitmap> logo)
    : window(title, parent ? L"STATIC" : default_class_name, parent ? child_style : top_level_style, parent,
             topmost ? WS_EX_TOPMOST : 0, x, y, width, height),
      close_button_(L"", {client_width_of(*this) - 27, 8}, controls::Button::bsize::dialog_close, this),
      minimise_button_(L"", {client_width_of(*this) - 48, 8}, controls::Button::bsize::dialog_minimise, this),
      logo_(std::move(logo)), modal_(modal), kind_(kind), region_(region::rounded(width, height)),
      title_label_(font_alignment_h::left, this, title, 0, font(), RGB(255, 255, 255), 40, 11,
                   kind == 12 ? 1 : width - 90, 15) {
    if (!style_flag) set_long(GWL_STYLE, style() | 0x80);
    set_alpha(254);
    // A child and kind 12 get no rounded outline. renew_background() and resize_dialog() repeat
    // this test and have to agree with it.
    if (!parent && kind != 12) set_region(region_);
    set_up(modal);
}

// A dialog of 500 by 300 on a 1920 by 1080 screen lands at 710,390.
Dialog::Dialog(const std::wstring& title, int width, int height, std::shared_ptr<bitmap> logo, bool style_flag)
    : window(title, default_class_name, top_level_style, nullptr, WS_EX_TOPMOST,
             (GetSystemMetrics(SM_CXSCREEN) - width) / 2, (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height),
      close_button_(L"", {client_width_of(*this) - 27, 8}, controls::Button::bsize::dialog_close, this),
      minimise_button_(L"", {client_width_of(*this) - 48, 8}, controls::Button::bsize::dialog_minimise, this),
      logo_(std::move(logo)), modal_(true), kind_(9), region_(region::rounded(width, height)),
      title_label_(font_alignment_h::left, this, title, 0, font(), RGB(255, 255, 255), 40, 11, width - 90, 15) {
    if (!style_flag) set_long(GWL_STYLE, style() | 0x80);
    set_alpha(254);
    set_region(region_);
    set_up(true);
}

void Dialog::set_up(bool hide_minimise) {
    // the caption buttons' command ids
    SetWindowLongPtrW(close_button_.hwnd(), GWLP_ID, 2);
    // The close button's id 2 equals IDCANCEL, so a command with it takes the cancel branch of
    // on_command(). Id 3 matches no case there and reaches the minimise button through its handle.
    SetWindowLongPtrW(minimise_button_.hwnd(), GWLP_ID, 3);
    // A close stops a modal run but gives no answer: unless on_close() does more, result_ and
    // ended_ stay as they were.
    set_message_handler(WM_CLOSE, [this](window&, WPARAM, LPARAM) -> message_result {
        running_ = false;
        on_close();
        return {0, true}; // never destroyed by a close
    });
    const message_handler paint = [this](window&, WPARAM, LPARAM) { return on_wm_paint(); };
    set_message_handler(WM_PAINT, paint);
    set_message_handler(WM_NCPAINT, paint);
    set_message_handler(WM_SYNCPAINT, paint);
    set_message_handler(WM_ACTIVATE, [this](window&, WPARAM wparam, LPARAM) { return on_wm_activate(wparam); });
    set_message_handler(WM_NCHITTEST, [this](window&, WPARAM, LPARAM lparam) { return on_wm_nchittest(lparam); });
    set_message_handler(WM_COMMAND, [this](window&, WPARAM wparam, LPARAM lparam) { return on_command(wparam, lparam); });
    minimise_button_.set_click_callback([this] { show_minimized(); });
    close_button_.set_click_callback([this] {
        // The answer may lead to the dialog's destruction, so it is hidden only if it is still
        // alive.
        end_cancel();
        if (window::alive(this)) hide();
    });
    // These calls can run handlers before they return, WM_ACTIVATE for one, so the handlers have
    // to be installed first.
    BringWindowToTop(hwnd());
    SetFocus(hwnd());
    SetActiveWindow(hwnd());
    rethrow_window_exception();
    if (hide_minimise) minimise_button_.hide();
    // This is only the default. set_on_cancel() replaces it entirely, and a replacement has to
    // call end_cancel() itself if the run is to end.
    on_cancel_ = [this] { end_cancel(); };
}

Dialog::~Dialog() = default;

void Dialog::show() {
    // A dialog can be shown again, so the previous answer is cleared; otherwise remove_closed()
    // would delete it while it is open.
    result_ = result_open;
    ended_ = false;
    window::show();
    // a paint while the window is being mapped can be lost: the next one draws it all
    invalidate_rect(hwnd());
    BringWindowToTop(hwnd());
    SetFocus(hwnd());
    SetActiveWindow(hwnd());
    rethrow_window_exception();
}

// Hiding also ends a modal run, with the result unchanged. hide_for_a_while() goes past this
// override to keep the run going.
void Dialog::hide() {
    running_ = false;
    window::hide();
}

std::int32_t Dialog::run() {
    running_ = true;
    show();
    // A modeless dialog returns at once, with result_open unless it was answered during show().
    if (!modal_) return result_;
    running_ = true;
    // Being a local object, it enables the windows again on an exception from the message pump
    // too.
    const disabled_for_run others(hwnd());
    while (running_) {
        pump_window_messages();
        // Without this test an answer given in the pump could wait up to 50 ms more.
        if (!running_) break;
        // whatever ends a box comes as a message (a click, a key, a timer, a post from another
        // thread): wait for one rather than waking a thousand times a second; the bound only
        // limits how late a flag set without a message is seen
        MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return result_;
}

void Dialog::on_close() {}

// The end functions here leave the window visible; hiding it is up to the caller, as in the close
// button's callback.
void Dialog::end_ok() {
    result_ = result_ok;
    finish();
}

void Dialog::end_cancel() {
    result_ = result_cancel;
    finish();
}

void Dialog::end_yes() {
    result_ = result_yes;
    finish();
}

void Dialog::end_no() {
    result_ = result_no;
    finish();
}

message_result Dialog::on_paint(paint_guard& paint) {
    set_alpha(254);
    const rect area = paint.paint_rect();
    // Source and destination are the same rectangle because the picture is laid out in client
    // coordinates. An empty area does not even cause a picture to be made.
    if (area.width() > 0 && area.height() > 0) draw_background_to_dc(paint.dc().hdc(), area, area);
    return {0, true};
}

message_result Dialog::on_wm_paint() {
    paint_guard paint(hwnd());
    return on_paint(paint);
}

message_result Dialog::on_wm_activate(WPARAM wparam) {
    // the high word carries the minimised flag
    switch (LOWORD(wparam)) {
    // Between two dialogs of one thread the one losing activation is told first, so this null is
    // then replaced by the new dialog's handle.
    case WA_INACTIVE: set_active_dialog(nullptr); break;
    case WA_ACTIVE:
    case WA_CLICKACTIVE: set_active_dialog(hwnd()); break;
    default: std::wcerr << L"Don't know what wparam " << wparam << L" means in WM_ACTIVATE.\n";
    }
    return {0, false};
}

message_result Dialog::on_wm_nchittest(LPARAM lparam) {
    if (kind_ == 11 || kind_ == 12) return {0, false};
    // The coordinates are signed 16 bit values: left of the primary monitor 0xFFF6 means -10, not
    // 65526.
    const long x = static_cast<short>(LOWORD(lparam));
    const long y = static_cast<short>(HIWORD(lparam));
    const rect r = window_rect();
    // Reporting a caption makes Windows do the dragging. With the top at 100, y 139 still drags
    // and 140 does not.
    if (r.left < x && x < r.right && y < r.top + 40) return {HTCAPTION, true};
    return {0, false};
}

message_result Dialog::on_command(WPARAM wparam, LPARAM lparam) {
    switch (LOWORD(wparam)) {
    case IDOK:
        // The button is a plain pointer that the dialog does not own, so it may have gone since it
        // was set.
        if (default_button_ && window::alive(default_button_)) default_button_->dispatch_message(WM_COMMAND, wparam, lparam);
        return {0, false};
    case IDCANCEL:
        if (on_cancel_) {
            // The copy keeps the function alive while it runs, even if it replaces on_cancel_ or
            // destroys the dialog.
            const auto cancel = on_cancel_;
            cancel();
        }
        return {0, false};
    default: break;
    }
    const WORD code = HIWORD(wparam);
    if (code != 0 && code != 2) return {0, true};
    if (window* control = window::object_of(reinterpret_cast<HWND>(lparam))) {
        // Dispatching to the dialog itself would come straight back here and recurse without end.
        if (control == this) return {0, false};
        return {control->dispatch_message(WM_COMMAND, wparam, lparam), false};
    }
    return {0, false};
}

basic_point<long> Dialog::free_place_among_program_windows() const {
    RECT area{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) || area.right <= area.left)
        area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // The dialog's own handle is excluded, or it would count as an obstacle to itself.
    program_windows state{hwnd(), to_rect(area), {}};
    EnumWindows(&collect_program_window, reinterpret_cast<LPARAM>(&state));
    return gui::free_place(window_rect(), state.found, state.screen);
}

void Dialog::renew_background(long height) {
    background_ = std::make_unique<Background::Picture>();
    // The new number tells controls that drew from the old picture that their copy is out of date.
    ++background_generation_;
    fit_client_area(*this, height);
    // the outline follows the new size, or the old corners would stay square or cut
    const rect r = window_rect();
    region_ = region::rounded(static_cast<int>(r.width()), static_cast<int>(r.height()));
    if (!parent() && kind_ != 12) set_region(region_);
}

void Dialog::resize_dialog(long width, long height) {
    background_ = std::make_unique<Background::Picture>();
    ++background_generation_;
    move(position(), {width, height});
    region_ = region::rounded(static_cast<int>(width), static_cast<int>(height));
    if (!parent() && kind_ != 12) set_region(region_);
    invalidate_rect(hwnd());
}

void Dialog::draw_background_to_dc(HDC dc, const rect& destination, const rect& source) {
    if (!background_) background_ = std::make_unique<Background::Picture>();
    bool made = false;
    try {
        made = background_->initPicture(hwnd(), kind_, logo_);
    } catch (const ds::exception& e) {
        std::wcerr << L"Unable to create the BackgroundImage. Reason was: \"" << e.message << L"\".\n";
    }
    // Both a false return and a caught exception end here, before anything is copied from a
    // picture that was not made.
    if (!made) throw ds::exception(L"Dialog::draw_background_to_dc(): Background is 0!");
    if (logo_) std::wcout << L"GOT A BITMAP --> WOW!\n";
    bitblt(dc, destination.left, destination.top, destination.width(), destination.height(), background_->memory_dc(),
           source.left, source.top, SRCCOPY);
}

} // namespace ds::gui::dialogs

namespace ds {

void popup_dialogs::add(std::unique_ptr<gui::dialogs::Dialog> dialog) {
    if (dialog) dialogs_.push_back(std::move(dialog));
}

void popup_dialogs::remove_closed() {
    for (auto it = dialogs_.begin(); it != dialogs_.end();) {
        const gui::dialogs::Dialog& d = **it;
        // Erasing destroys the dialog, so this must not be called from one of its own handlers.
        // erase() returns the next position, which is why only the other branch advances.
        if (d.result() != gui::dialogs::result_open || d.ended()) it = dialogs_.erase(it);
        else ++it;
    }
}

void popup_dialogs::clear() { dialogs_.clear(); }

} // namespace ds
