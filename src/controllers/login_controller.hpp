#pragma once
// Between two sessions: waits for the connection test, shows the login dialog, hands the login
// values to the connection manager and shows progress while the session is being made. Support
// and autostart mode start their session at once.
#include "connection/connection.hpp"
#include "foundation/logging.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/dialogs/small_dialogs.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ds::hc {

class login_controller : protected log_source {
public:
    // post: runs work once the turn that a connection callback came in is over (at once when empty)
    using post_fn = std::function<void(std::function<void()> work)>;
    login_controller(std::function<void()> on_cancel_fn, std::function<void()> on_reset_fn, post_fn post = {});
    ~login_controller();
    login_controller(const login_controller&) = delete;
    login_controller& operator=(const login_controller&) = delete;

    void on_connection_test_succeeded();
    void hide_dialog();
    // every way back to the login dialog comes here: a recording left unsaved is saved first
    void show_dialog();

    void on_connect_host(const std::wstring& name, const std::wstring& password);
    void on_connect_guest(const std::wstring& name, std::int32_t session_number, const std::wstring& password);
    void on_cancel();
    void on_reset();
    void on_connection_test_canceled();
    void on_can_not_connect(can_not_connect_type::type type, const std::wstring& reason);

    gui::dialogs::LoginDialog& get_dialog() { return dialog; }
    gui::dialogs::connect_dialog* get_progress_dialog() { return progress_dialog.get(); }

private:
    void show_progress(const std::wstring& text, std::function<void()> on_cancel);
    void reset_connections();
    // the question about a recording that a session left behind, and its save
    void save_left_recording();
    // the connection-failed dialog and what its answer sets off
    void ask_after_failed_connection(const std::wstring& reason);

    connection* connection_;
    gui::dialogs::LoginDialog dialog;
    std::unique_ptr<gui::dialogs::connect_dialog> progress_dialog;
    std::function<void()> on_cancel_fn;
    std::function<void()> on_reset_fn;
    post_fn post_;
    // set by the first successful test, and by a connect that started before one (the automatic
    // modes): the login dialog then stays away until the user is to see it
    bool connection_test_done = false;
    bool failure_question_posted = false; // the manager reports a failed attempt on every step
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // for posted work
};

} // namespace ds::hc
