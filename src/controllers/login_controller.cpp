/*
 * Stands between two sessions and keeps one window of its own in front: the progress window while
 * the connection manager works, or the login dialog once a route is known. The constructor
 * registers for failures and shows the test's progress; on_connection_test_succeeded() swaps that
 * for the dialog. The dialog's handlers reset the shared connection, store the login values in it
 * and show progress again. A failed attempt arrives in on_can_not_connect() and ends in a question
 * whose answer either tries again or cancels through the owner's function.
 */
#include "controllers/login_controller.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/login_values.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/save_recording.hpp"
#include "recorder/session_recorder.hpp"

namespace ds::hc {

namespace {
const wchar_t* const progress_caption = L"Zentrova";
const wchar_t* const testing_text = L"Verbindungstest wird durchgef\u00FChrt";
const wchar_t* const starting_text = L"Die Sitzung wird gestartet";
const wchar_t* const joining_text = L"An der Sitzung wird teilgenommen";
} // namespace

login_controller::login_controller(std::function<void()> cancel_fn, std::function<void()> reset_fn, post_fn post)
    : log_source(L"login_controller"), connection_(&connection::instance()),
      dialog([this](const std::wstring& name, const std::wstring& password) { on_connect_host(name, password); },
             [this](const std::wstring& name, std::int32_t number, const std::wstring& password) {
                 on_connect_guest(name, number, password);
             },
             [this] { on_cancel(); }),
      on_cancel_fn(std::move(cancel_fn)), on_reset_fn(std::move(reset_fn)), post_(std::move(post)) {
    // Stays hidden until on_connection_test_succeeded() or on_reset() brings it up.
    dialog.hide();
    connection_->set_can_not_connect_cb(
        [this](can_not_connect_type::type type, const std::wstring& reason) { on_can_not_connect(type, reason); });
    show_progress(testing_text, [this] { on_connection_test_canceled(); });
    const config& settings = config::instance();
    if (settings.get_support_mode()) {
        ilog(L"We are in support mode!\n");
        dialog.setup_support_mode();
        // Both strings are empty because on_connect_host() takes this mode's values from the
        // configuration and ignores its arguments. The call also replaces the test's progress
        // window made above with the one for starting the session.
        on_connect_host(L"", L"");
    } else if (settings.get_autostart_mode()) {
        ilog(L"We are in autostart mode!\n");
        dialog.setup_autostart_mode();
        on_connect_host(L"", L"");
    }
    ilog(L"==> Created login_controller\n");
}

// alive_ goes with the members, so a failure question that was posted but has not run yet finds
// its weak_ptr expired and does nothing.
login_controller::~login_controller() {
    ilog(L"Destroyed login_controller\n");
    // the manager must not call into a controller that is gone
    connection_->set_can_not_connect_cb({});
    on_cancel_fn = nullptr;
    on_reset_fn = nullptr;
    progress_dialog.reset();
}

// The cancel action belongs to the window, not to the controller: the test's window cancels the
// connection attempt, while the windows for starting or joining a session go through on_reset()
// back to the login dialog.
void login_controller::show_progress(const std::wstring& text, std::function<void()> on_cancel) {
    // made before the former one goes (see ask_after_failed_connection)
    progress_dialog = std::make_unique<gui::dialogs::connect_dialog>(progress_caption, text, std::move(on_cancel));
    progress_dialog->show();
    progress_dialog->update();
}

void login_controller::on_connection_test_succeeded() {
    // Reports after the first are ignored. Otherwise a route that gets through while a session is
    // being made would close that session's progress window and bring the login dialog back.
    if (connection_test_done) return;
    connection_test_done = true;
    progress_dialog.reset();
    show_dialog();
    dialog.update();
}

void login_controller::hide_dialog() {
    dialog.hide();
    progress_dialog.reset();
}

void login_controller::show_dialog() {
    save_left_recording();
    dialog.show();
}

void login_controller::save_left_recording() {
    // a session that ended by a failure may have left a recording unsaved
    sp::session_recorder* recorder = sp::session_recorder::instance_if_possible();
    // Nothing is asked when there is no recorder or when it was never started, which is the usual
    // way through here.
    if (!recorder || !recorder->was_started()) return;
    {
        gui::dialogs::MessageBoxAdvanced box(texts::recorder_text(18), texts::recorder_text(19),
                                             gui::dialogs::MessageBoxAdvanced::ok, true);
        box.close_button().hide();
        box.run();
    }
    sp::save_recording_as(&dialog);
    // Comes after the save, which still needs the recording.
    recorder->reset();
}

void login_controller::on_connection_test_canceled() {
    ilog(L"on_connection_test_canceled() called\n");
    connection_->cancel();
}

// The kind of failure is not looked at, only the reason is shown. Without a post function the
// question is asked at once, inside the caller's turn.
void login_controller::on_can_not_connect(can_not_connect_type::type, const std::wstring& reason) {
    ilog(L"on_can_not_connect(...) called\n");
    if (!post_) {
        ask_after_failed_connection(reason);
        return;
    }
    // the manager's step holds the process-wide lock: the modal question waits for its end
    if (failure_question_posted) return;
    // Five reports before the posted work runs still give one question: the first sets the flag,
    // the other four return above.
    failure_question_posted = true;
    post_([this, alive = std::weak_ptr<bool>(alive_), reason] {
        if (alive.expired()) return;
        // Cleared before the question is shown, so a failure reported from here on can post a
        // question of its own. The expiry test has to stay ahead of this, since it is the first
        // access to a member.
        failure_question_posted = false;
        ask_after_failed_connection(reason);
    });
}

void login_controller::ask_after_failed_connection(const std::wstring& reason) {
    // Each window is up before the one it follows goes: one that goes while it is active hands the
    // activation to another program's window, which then comes up over the boxes that follow.
    gui::dialogs::connection_failed_dialog failed(reason);
    progress_dialog.reset();
    // Cancel leads to the owner's cancel function; every other answer tries again.
    if (failed.run() == gui::dialogs::result_cancel) {
        on_cancel();
        return;
    }
    show_progress(testing_text, [this] { on_connection_test_canceled(); });
    failed.hide();
    // Not reset_connections(): this path repeats the attempt without showing the login dialog, so
    // the login has to survive the reset.
    connection_->reset_keep_login();
}

void login_controller::reset_connections() {
    connection_->reset_all();
    // The main controller leaves the connection inactive when it renews the client, so a new
    // connect has to switch it on again.
    connection_->set_active(true);
}

// Reached from the dialog and, with empty arguments, from the constructor in the automatic modes.
// The reset comes before the login values are stored. Support mode wins when both modes are set.
void login_controller::on_connect_host(const std::wstring& name, const std::wstring& password) {
    dialog.hide();
    // a route that gets through now is this connect's, no test of the user's to end
    connection_test_done = true;
    ilog(L"on_connect_host called --> Resetting connection\n");
    reset_connections();
    const config& settings = config::instance();
    if (settings.get_support_mode()) {
        ilog(L"We are in support mode!\n");
        dialog.setup_support_mode();
        connection_->set_client_type(client_type::host);
        connection_->set_user_name(config::support_user_name);
        connection_->set_password(settings.support_password());
    } else if (settings.get_autostart_mode()) {
        // autostart joins its fixed session as a participant, though it comes in this way
        ilog(L"We are in autostart mode!\n");
        dialog.setup_autostart_mode();
        connection_->set_client_type(client_type::guest);
        connection_->set_user_name(config::autostart_user_name);
        const auto number = session_number_of(config::autostart_session_number);
        // A configured text that yields no session number becomes session 0.
        connection_->set_session_id(number ? static_cast<std::uint32_t>(*number) : 0);
    } else {
        connection_->set_client_type(client_type::host);
        connection_->set_user_name(name);
        connection_->set_password(password);
    }
    show_progress(starting_text, [this] { on_reset(); });
}

void login_controller::on_connect_guest(const std::wstring& name, std::int32_t session_number,
                                        const std::wstring& password) {
    dialog.hide();
    connection_test_done = true;
    reset_connections();
    ilog(L"Resetting connection\n");
    reset_connections();
    connection_->set_client_type(client_type::guest);
    connection_->set_user_name(name);
    connection_->set_session_id(static_cast<std::uint32_t>(session_number));
    connection_->set_password(password);
    show_progress(joining_text, [this] { on_reset(); });
}

// The dialog is shown first, which may include saving a left recording, and only then does the
// owner drop the attempt.
void login_controller::on_reset() {
    ilog(L"on_reset() called\n");
    show_dialog();
    if (!on_reset_fn) {
        elog(L"No on_reset fun defined in login_controller\n");
        throw ds::exception(L"No on_reset fun in login_controller");
    }
    // Called through a copy, so the callable outlives its own call even if that call clears the
    // member or destroys this controller. on_cancel() does the same.
    const auto reset = on_reset_fn;
    reset();
}

void login_controller::on_cancel() {
    ilog(L"on_cancel() called\n");
    if (!on_cancel_fn) {
        elog(L"No on_cancel fun defined in login_controller\n");
        throw ds::exception(L"No on cancel fun in login_controller");
    }
    const auto cancel = on_cancel_fn;
    cancel();
}

} // namespace ds::hc
