#pragma once
// guest_window: the participant's side of the window with the presenter's picture. It puts the
// navigation bar into it and handles the window's keys and mouse: zoom (F9, Ctrl+Z), full screen
// (F11), the file window (F12), drag-scrolling of the one-to-one picture, the question before
// leaving, and, while the presenter grants it, the participant's input for the presenter (but for
// Alt+F4, which closes this window).
// The session's controller owns it and decides when input goes to the presenter.
#include "foundation/display_gui_interface.hpp"
#include "foundation/field_codec.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/guest_navigation.hpp"
#include "protocol/session_messages.hpp"
#include "windows/window.hpp"

#include <functional>
#include <memory>
#include <set>

namespace ds::gui::dialogs {

class MessageBoxAdvanced;

// what the window asks of the session's controller
struct guest_window_callbacks {
    std::function<void()> show_files;
    // the participant answered Yes to leaving (the window is hidden already)
    std::function<void()> leave;
    std::function<void(const mouse_action&)> send_mouse_action;
    std::function<void(const keyboard_action&)> send_keyboard_action;
    // the window lost the keyboard while the presenter's input was on: what is held for him is
    // let go
    std::function<void()> release_remote_input;
};

class guest_window {
public:
    static constexpr int drag_cursor_id = 138;

    // `popups`: where the leave question goes, the controller's list, which must outlive this
    // window side; throws "load_cursor() failed!" without the drag cursor
    guest_window(display_gui_interface& display, client_type::type type, guest_window_callbacks callbacks,
                 popup_dialogs& popups);
    ~guest_window();
    guest_window(const guest_window&) = delete;
    guest_window& operator=(const guest_window&) = delete;

    void toggle_zoom();
    void toggle_full_screen();
    // back from full screen; nothing when not in it
    void leave_full_screen();
    // the question whether to leave (the answer Yes hides the window and calls `leave`); asked
    // once only while it is open
    void ask_to_leave();
    // the bar's quit: a participant is asked, a presenter's switched view closes the window
    void quit();
    // the presenter's grant of the pointer: while on, keys and buttons go to the presenter
    void set_remote_input(bool on);

    bool remote_input() const { return remote_input_; }
    std::uint32_t draw_mode() const { return draw_mode_; }
    bool full_screen() const { return full_screen_.on(); }
    bool dragging() const { return dragging_; }
    HCURSOR drag_cursor() const { return drag_cursor_; }
    window& display_window() { return *window_; }
    GuestNavigation& navigation() { return *navigation_; }
    const std::shared_ptr<guest_navigation_callbacks>& navigation_callbacks() const { return navigation_callbacks_; }

private:
    void install_handlers();
    void remove_handlers();
    void on_key_down(WPARAM key, LPARAM data);
    // `to`: the window the key came to
    void on_sys_key_down(HWND to, WPARAM key, LPARAM data);
    void on_key_up(WPARAM key, LPARAM data);
    void send_button(std::uint32_t button, std::uint32_t data = 0);
    void remote_press(std::uint32_t down, std::uint32_t up);
    void remote_release(std::uint32_t up);
    // sends the release of every button still held for the presenter
    void release_remote_buttons();
    // the keyboard went elsewhere: every key and button held for the presenter is let go there
    void let_go_of_remote_input();
    void start_drag();
    void end_drag();
    // the drag is over without our release (the capture went elsewhere)
    void drop_drag();
    void on_mouse_move();
    bool question_open() const;

    display_gui_interface& display_;
    window* window_;
    client_type::type type_;
    guest_window_callbacks callbacks_;
    popup_dialogs& popups_;
    std::shared_ptr<guest_navigation_callbacks> navigation_callbacks_;
    std::unique_ptr<GuestNavigation> navigation_;
    std::uint32_t draw_mode_ = 1;
    full_screen_switch full_screen_;
    bool dragging_ = false;
    point drag_position_ = no_position;
    HCURSOR saved_cursor_ = nullptr;
    HCURSOR drag_cursor_ = nullptr;
    bool remote_input_ = false;
    // the releases of the buttons pressed for the presenter and not yet let go
    std::set<std::uint32_t> remote_buttons_;
    // the open leave question, found again among the pop-ups (which may have deleted it)
    const Dialog* question_ = nullptr;
};

} // namespace ds::gui::dialogs
