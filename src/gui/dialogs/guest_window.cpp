#include "gui/dialogs/guest_window.hpp"

#include "foundation/exception.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "windows/input.hpp"

#include <initializer_list>
#include <iostream>

namespace ds::gui::dialogs {

namespace {

window* window_of(display_gui_interface& display) {
    window* w = display.get_window();
    if (!w) throw ds::exception(L"guest_window: the display has no window!");
    return w;
}

HCURSOR load_drag_cursor() {
    const HCURSOR c = LoadCursorW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(guest_window::drag_cursor_id));
    if (!c) throw ds::exception(L"load_cursor() failed!");
    return c;
}

// the state of Ctrl when the key's message was made: the key may be up again by now
bool ctrl_was_down() { return (GetKeyState(VK_CONTROL) & 0x8000) != 0; }

// Alt+F4, which the default processing of the window's WM_SYSKEYDOWN turns into the close of
// its top-level window (unless that window's class refuses to close)
bool closes_the_window(HWND to, WPARAM key, LPARAM data) {
    if (key != VK_F4 || (HIWORD(data) & KF_ALTDOWN) == 0) return false;
    const HWND top = GetAncestor(to, GA_ROOT);
    return top && (GetClassLongW(top, GCL_STYLE) & CS_NOCLOSE) == 0;
}

constexpr std::initializer_list<UINT> display_messages = {
    WM_KEYDOWN,     WM_SYSKEYDOWN,  WM_KEYUP,      WM_SYSKEYUP,  WM_LBUTTONDOWN, WM_LBUTTONUP,
    WM_MBUTTONDOWN, WM_MBUTTONUP,   WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEWHEEL,  WM_MOUSEMOVE,
    WM_NCMOUSEMOVE, WM_MOUSELEAVE,  WM_CAPTURECHANGED, WM_CLOSE,     WM_ACTIVATE,    WM_KILLFOCUS,
    WM_SHOWWINDOW};

} // namespace

guest_window::guest_window(display_gui_interface& display, client_type::type type, guest_window_callbacks callbacks,
                           popup_dialogs& popups)
    : display_(display), window_(window_of(display)), type_(type), callbacks_(std::move(callbacks)), popups_(popups),
      navigation_callbacks_(std::make_shared<guest_navigation_callbacks>()) {
    guest_navigation_callbacks& n = *navigation_callbacks_;
    n.zoom = [this] { toggle_zoom(); };
    n.full_screen = [this] { toggle_full_screen(); };
    n.show_files = [this] {
        const auto show = callbacks_.show_files;
        if (show) show();
    };
    n.quit = [this] { quit(); };
    n.zoomed = [this] { return draw_mode_ == 1; };
    n.full_screen_on = [this] { return full_screen_.on(); };
    navigation_ = std::make_unique<GuestNavigation>(window_, type_, navigation_callbacks_);
    drag_cursor_ = load_drag_cursor();
    install_handlers();
    navigation_->update_texts();
}

guest_window::~guest_window() {
    if (dragging_) drop_drag();
    remote_buttons_.clear(); // the capture's release sends nothing from here on
    if (window::alive(window_) && GetCapture() == window_->hwnd()) ReleaseCapture();
    remove_handlers();
    navigation_.reset();
}

void guest_window::install_handlers() {
    const auto on = [](window& w, UINT message, std::function<void(WPARAM, LPARAM)> f) {
        w.set_message_handler(message, [f](window&, WPARAM wparam, LPARAM lparam) -> message_result {
            f(wparam, lparam);
            return {0, false};
        });
    };
    // keys and buttons: what this program injected for a participant reaches this window when it
    // is in front on the same screen, and is nobody's input here (sent again, it would come back
    // for ever)
    const auto input = [on](window& w, UINT message, std::function<void(WPARAM, LPARAM)> f) {
        on(w, message, [f](WPARAM wparam, LPARAM lparam) {
            if (injected_by_this_program()) {
                std::cout << "guest_window: dropped input this program injected\n";
                return;
            }
            f(wparam, lparam);
        });
    };
    for (window* w : {window_, static_cast<window*>(navigation_.get())}) {
        input(*w, WM_KEYDOWN, [this](WPARAM k, LPARAM d) { on_key_down(k, d); });
        input(*w, WM_SYSKEYDOWN, [this, w](WPARAM k, LPARAM d) { on_sys_key_down(w->hwnd(), k, d); });
        input(*w, WM_KEYUP, [this](WPARAM k, LPARAM d) { on_key_up(k, d); });
        input(*w, WM_SYSKEYUP, [this](WPARAM k, LPARAM d) { on_key_up(k, d); });
    }
    window& w = *window_;
    input(w, WM_LBUTTONDOWN, [this](WPARAM, LPARAM) {
        if (remote_input_) remote_press(mouse_action::L_BTN_DOWN, mouse_action::L_BTN_UP);
        else if (draw_mode_ != 1) start_drag();
    });
    input(w, WM_LBUTTONUP, [this](WPARAM, LPARAM) {
        if (remote_input_) remote_release(mouse_action::L_BTN_UP);
        else if (dragging_) end_drag();
    });
    input(w, WM_MBUTTONDOWN, [this](WPARAM, LPARAM) {
        if (remote_input_) remote_press(mouse_action::M_BTN_DOWN, mouse_action::M_BTN_UP);
    });
    input(w, WM_MBUTTONUP, [this](WPARAM, LPARAM) { if (remote_input_) remote_release(mouse_action::M_BTN_UP); });
    input(w, WM_RBUTTONDOWN, [this](WPARAM, LPARAM) {
        if (remote_input_) remote_press(mouse_action::R_BTN_DOWN, mouse_action::R_BTN_UP);
    });
    input(w, WM_RBUTTONUP, [this](WPARAM, LPARAM) { if (remote_input_) remote_release(mouse_action::R_BTN_UP); });
    input(w, WM_MOUSEWHEEL, [this](WPARAM wparam, LPARAM) {
        if (remote_input_) send_button(mouse_action::WHEEL, static_cast<std::uint32_t>(wparam));
    });
    on(w, WM_MOUSEMOVE, [this](WPARAM, LPARAM) {
        if (dragging_) on_mouse_move();
        navigation_->pointer_moved();
    });
    on(w, WM_NCMOUSEMOVE, [this](WPARAM, LPARAM) { navigation_->pointer_moved(); });
    on(w, WM_MOUSELEAVE, [this](WPARAM, LPARAM) { if (dragging_) end_drag(); });
    on(w, WM_CAPTURECHANGED, [this](WPARAM, LPARAM) {
        if (dragging_) drop_drag();
        else release_remote_buttons();
    });
    // Whatever takes the keyboard from the picture (Alt+Tab, Ctrl+Esc, a click on another window,
    // minimising, hiding) also takes the releases of what is held down: they would reach another
    // window, and the presenter's key would stay down.
    on(w, WM_ACTIVATE, [this](WPARAM state, LPARAM) {
        if (LOWORD(state) == WA_INACTIVE) let_go_of_remote_input();
    });
    on(w, WM_KILLFOCUS, [this](WPARAM to, LPARAM) {
        const HWND next = reinterpret_cast<HWND>(to);
        // the bar and its buttons are part of the picture's window
        if (next && window::alive(window_) && (next == window_->hwnd() || IsChild(window_->hwnd(), next))) return;
        let_go_of_remote_input();
    });
    on(w, WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) {
        if (!shown) let_go_of_remote_input();
    });
    w.set_message_handler(WM_CLOSE, [this](window&, WPARAM, LPARAM) -> message_result {
        let_go_of_remote_input();
        ask_to_leave();
        return {0, true};
    });
}

void guest_window::remove_handlers() {
    if (!window::alive(window_)) return;
    for (UINT m : display_messages) window_->remove_message_handler(m);
}

void guest_window::on_key_down(WPARAM key, LPARAM data) {
    if (!remote_input_) return;
    const auto send = callbacks_.send_keyboard_action;
    if (send) send({keyboard_action::KEY_DOWN, static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(data)});
}

void guest_window::on_sys_key_down(HWND to, WPARAM key, LPARAM data) {
    // Alt+F4 closes this window, which asks whether to leave: the stroke is the participant's,
    // and what is down at the presenter (Alt) comes up there, as the question takes the keyboard
    if (remote_input_ && closes_the_window(to, key, data)) {
        let_go_of_remote_input();
        return;
    }
    on_key_down(key, data);
}

void guest_window::on_key_up(WPARAM key, LPARAM data) {
    if (remote_input_) {
        const auto send = callbacks_.send_keyboard_action;
        if (send) send({keyboard_action::KEY_UP, static_cast<std::uint32_t>(key), static_cast<std::uint32_t>(data)});
        return;
    }
    if ((key == 'Z' && ctrl_was_down()) || key == VK_F9) toggle_zoom();
    else if (key == VK_F11) toggle_full_screen();
    else if (key == VK_F12) {
        const auto show = callbacks_.show_files;
        if (show) show();
    }
}

void guest_window::send_button(std::uint32_t button, std::uint32_t data) {
    const auto send = callbacks_.send_mouse_action;
    if (send) send(mouse_action{button, data});
}

void guest_window::remote_press(std::uint32_t down, std::uint32_t up) {
    // held, the window keeps the mouse: the release comes here also beside the window
    if (remote_buttons_.empty()) SetCapture(window_->hwnd());
    remote_buttons_.insert(up);
    send_button(down);
}

void guest_window::remote_release(std::uint32_t up) {
    // only a press sent has its release; first, as the release of the capture must find it up
    if (!remote_buttons_.erase(up)) return;
    send_button(up);
    if (remote_buttons_.empty() && GetCapture() == window_->hwnd()) release_capture();
}

void guest_window::release_remote_buttons() {
    // the capture went elsewhere, or the input is the window's again: the releases that would
    // not come here go out now
    const std::set<std::uint32_t> held = std::move(remote_buttons_);
    remote_buttons_.clear();
    for (std::uint32_t up : held) send_button(up);
}

void guest_window::let_go_of_remote_input() {
    if (!remote_input_) return;
    // the buttons first, as their capture ends; then what the engine holds besides (the keys)
    if (!remote_buttons_.empty()) {
        release_remote_buttons();
        if (window::alive(window_) && GetCapture() == window_->hwnd()) release_capture();
    }
    const auto release = callbacks_.release_remote_input;
    if (release) release();
}

void guest_window::toggle_zoom() {
    draw_mode_ = draw_mode_ == 1 ? 0 : 1;
    navigation_->update_texts();
    display_.set_draw_mode(draw_mode_);
}

void guest_window::toggle_full_screen() {
    window& w = *window_;
    full_screen_.toggle(w);
    invalidate_rect(w.hwnd());
    w.update();
    navigation_->update_texts();
}

void guest_window::leave_full_screen() {
    if (full_screen_.on()) toggle_full_screen();
}

bool guest_window::question_open() const {
    for (const auto& d : popups_.dialogs())
        if (d.get() == question_) return d->result() == result_open && !d->ended();
    return false;
}

void guest_window::ask_to_leave() {
    if (question_open()) return;
    window* const w = window_;
    const auto leave = callbacks_.leave;
    auto box = std::make_unique<MessageBoxAdvanced>(texts::leave_session_text(1), texts::leave_session_text(0),
                                                    MessageBoxAdvanced::yes_no, false, false, std::function<void()>{},
                                                    [w, leave] {
                                                        if (leave) leave();
                                                        if (window::alive(w)) w->hide();
                                                    });
    box->show();
    question_ = box.get();
    popups_.add(std::move(box));
}

void guest_window::quit() {
    if (type_ == client_type::host) {
        // posted: the handler that answers it may delete this window side
        PostMessageW(window_->hwnd(), WM_CLOSE, 0, 0);
        return;
    }
    ask_to_leave();
}

void guest_window::set_remote_input(bool on) {
    if (on && dragging_) end_drag();
    if (!on) let_go_of_remote_input();
    remote_input_ = on;
    navigation_->set_remote_input(on);
}

void guest_window::start_drag() {
    SetCapture(window_->hwnd());
    saved_cursor_ = SetCursor(drag_cursor_);
    display_.enable_scrollphase(true);
    drag_position_ = cursor_position();
    dragging_ = true;
}

void guest_window::drop_drag() {
    dragging_ = false;
    drag_position_ = no_position;
    SetCursor(saved_cursor_);
    display_.enable_scrollphase(false);
}

void guest_window::end_drag() {
    // first: the release reports the capture's change, which must find the drag over
    drop_drag();
    release_capture();
}

void guest_window::on_mouse_move() {
    const point p = cursor_position();
    if (p == no_position) return;
    if (drag_position_ != no_position) display_.scroll(drag_position_.x - p.x, drag_position_.y - p.y);
    drag_position_ = p;
}

} // namespace ds::gui::dialogs
