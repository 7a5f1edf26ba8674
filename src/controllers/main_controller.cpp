/*
 * Runs the program's main loop and owns what belongs to one session: the client, its host or guest
 * controller and the windows of a switched view. Each turn steps the client, runs posted work,
 * pumps window messages and then waits for the next input or deadline. Connection callbacks move
 * things on: a passed test opens the login dialog, an authenticated session opens the client and
 * makes its controller. Failures leave a turn as exceptions and are sorted in
 * handle_turn_failure(). After a host's session renew_client() sets up a fresh client and the
 * login returns, while a guest's end also ends the loop.
 */
#include "controllers/main_controller.hpp"

#include "controller_common/session_failures.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/log_file.hpp"
#include "foundation/session_statistics.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "foundation/timer.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/small_dialogs.hpp"
#include "recorder/session_recorder.hpp"
#include "windows/input_wait.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace ds::hc {

namespace {
// the switched-view question is open (process-wide: a second close must not ask again)
bool switchview_question_open = false;
// a modal box whose handlers keep failing is given up after so many
constexpr int box_failure_limit = 16;
} // namespace

// The connection is a process-wide instance and its callbacks capture this, so the destructor has
// to replace all four with empty ones.
main_controller::main_controller() : log_source(L"main_controller"), connection_(&connection::instance()) {
    connection_->set_connection_test_succeeded_cb([this] { at_boundary([this] { on_licensed_connection_possible(); }); });
    connection_->set_licensed_connection_established_cb(
        [this] { at_boundary([this] { on_licensed_connection_established(); }); });
    connection_->set_sessiond_connection_authentificated_cb(
        [this] { at_boundary([this] { on_sessiond_connection_authentificated(); }); });
    connection_->set_update_available_cb([this] { at_boundary([this] { on_update_available(); }); });
    // A client exists before there is any session, because run_once() steps it from the first turn
    // on.
    client_ = std::make_shared<client>();
    ilog(L"Created main_controller object\n");
}

main_controller::~main_controller() {
    ilog(L"Destroyed main_controller object\n");
    connection_->set_connection_test_succeeded_cb({});
    connection_->set_licensed_connection_established_cb({});
    connection_->set_sessiond_connection_authentificated_cb({});
    connection_->set_update_available_cb({});
    // Posted work captures this and the windows, so it is dropped before any of them goes.
    posted_.clear();
    drop_switched_view();
    client_controller_.reset();
    login_controller_.reset();
    // the client's guest paints into the temporary window: the window goes last
    client_.reset();
    temporary_window.reset();
}

void main_controller::run() {
    running = true;
    try {
        // The old controller has to be gone before the new one is made. Its destructor clears the
        // can-not-connect callback, and with a plain assignment that would run after the new
        // constructor and wipe the new registration.
        login_controller_.reset();
        // In order: cancel ends the loop, reset renews the client but leaves the login dialog up,
        // and post puts work off to run_posted().
        login_controller_ = std::make_unique<login_controller>(
            [this] { stop(); }, [this] { reset_client_test(); }, [this](std::function<void()> work) { post(std::move(work)); });
        while (running) {
            if (client_controller_) {
                running = client_controller_->is_running();
                // For a host, end_of_session() sets running back to true through renew_client()
                // and the loop goes on with the login dialog. For a guest and in support mode it
                // stays false: this turn still runs, without the wait, and is the last.
                if (!running) end_of_session();
            }
            try {
                run_once();
                if (running) wait_between_turns();
            } catch (...) {
                // The handler sits inside the loop, so a failure it can sort costs one turn only.
                // What it rethrows reaches the outer catch, which shows a ds::exception and ends
                // the loop; other types leave run().
                handle_turn_failure(std::current_exception());
            }
        }
    } catch (const ds::exception& e) {
        ilog(L"while loop ends, got exception\n");
        show_error(e.message);
    }
    ilog(L"while loop ended\n");
    // Both are called whatever the session was; each checks the client type and returns when it is
    // not its own.
    finish_host_session();
    finish_guest_session();
}

// For a guest only the log line is written here, since finish_guest_session() does the rest after
// the loop.
void main_controller::end_of_session() {
    if (connection_->get_client_type() == client_type::guest) {
        ilog(L"--------- END OF SESSION (GUEST) ----------\n");
        return;
    }
    ilog(L"--------- END OF SESSION (HOST) ----------\n");
    {
        log_file log;
        session_statistics::instance().log_summary(log);
    }
    if (config::instance().get_support_mode()) return; // the program ends with the session
    // a recording that ran stays to be saved later
    if (sp::session_recorder* recorder = sp::session_recorder::instance_if_possible())
        if (recorder->is_recording()) recorder->pause_recording();
    // show_dialog() has to follow, because reset_client() hides the login dialog. It is also the
    // step that offers to save the recording paused above.
    reset_client();
    if (login_controller_) login_controller_->show_dialog();
}

// A presenter's session that ends with the program (support mode's end, an exit while it runs)
// is quit at the server: its participants are told at once, instead of when the server stops
// waiting for a reconnect. A quit sent before (a session ended from the main window) gets its
// answer too.
void main_controller::finish_host_session() {
    if (connection_->get_client_type() == client_type::guest) return; // its own end follows
    if (connection_->get_client_type() == client_type::host && connection_->is_session_link_up()) {
        ilog(L"Quitting the session before the program ends\n");
        connection_->reset_all();
        connection_->set_active(false);
    }
    if (connection_->has_last_session_link()) wait_for_ended_session_link();
}

// The popups are cleared and the client closed before the closing dialog comes up. The controller
// itself has to live on until then, as it is the one that shows the dialog.
void main_controller::finish_guest_session() {
    if (!client_ || connection_->get_client_type() != client_type::guest) return;
    try {
        log_file log;
        session_statistics::instance().log_summary(log);
    } catch (const ds::exception&) {
        elog(L"Cant log end of session. User kicked?\n");
    }
    connection_->reset_keep_login();
    connection_->set_active(false);
    wait_for_ended_session_link();
    if (!client_controller_) return;
    client_controller_->get_popups().clear();
    client_->close();
    if (auto* guest = dynamic_cast<gc::guest_main_controller*>(client_controller_.get())) guest->show_session_closed_dialog();
}

// Steps the connection itself, because run() calls this after its loop has ended. The wait is over
// when the link is gone, when end_wait_ms has passed or when a step fails; a failure is only
// logged, so it can't keep the program from ending.
void main_controller::wait_for_ended_session_link() {
    timer wait(end_wait_ms);
    while (!wait.expired()) {
        if (!connection_->has_last_session_link()) break;
        ilog(L"Waiting fot sessiond_connection\n");
        try {
            connection_->process();
        } catch (const ds::exception& e) {
            // the link's goodbye failed: it is gone as far as this end is concerned
            elog(L"The ended session link failed while closing: " + e.message + L"\n");
            break;
        } catch (const std::exception& e) {
            elog(L"The ended session link failed while closing: " + to_wide(e.what()) + L"\n");
            break;
        }
        Sleep(1);
    }
    ilog(L"End of the wait for the session link\n");
}

void main_controller::run_once() {
    // A session failure caught inside a modal box is raised here, at the start of the next turn,
    // where handle_turn_failure() can deal with it. The exchange empties the slot before the
    // throw, so it is raised once.
    if (session_failure_in_box_) std::rethrow_exception(std::exchange(session_failure_in_box_, nullptr));
    // Stepped before the posted work, so what a callback posts during this step runs in the same
    // turn.
    client_->process();
    run_posted();
    // A session link that is up implies a controller, made in
    // on_sessiond_connection_authentificated(). If it is missing, the turn fails here.
    if (connection_->is_session_link_up()) {
        if (!client_controller_) throw ds::exception(L"main_controller: There is no client_controller!");
        client_controller_->get_popups().remove_closed();
    }
    pump_user_interface();
}

// Takes the shortest of several deadlines. If the client may stay quiet for 40 ms within its limit
// and a link's next step is due in 15, the wait is 15 ms; unsent output cuts it to 1, and posted
// work to 0, which means no wait.
void main_controller::wait_between_turns() {
    const connection::link_activity links = connection_->get_link_activity();
    if (links.unread_input) return; // the next packet is there already
    std::uint64_t quiet = client_controller_ ? std::min(client_->quiet_ms(), turn_wait_limit_ms) : login_wait_limit_ms;
    // a link's own next step: a request to send, a connect that stands, a reconnect's delay
    quiet = std::min(quiet, links.next_step_ms);
    if (!posted_.empty()) quiet = 0;
    // bytes the network did not take go out on the next step
    if (links.unsent_output) quiet = std::min<std::uint64_t>(quiet, 1);
    // The links' sockets go into the wait, so a packet can end it before the time is up.
    if (quiet > 0) wait_for_input(links.sockets, static_cast<std::uint32_t>(quiet));
}

void main_controller::pump_user_interface() {
    // What a button or a key set off: a failure of the session goes the session's way; any other
    // is that action's alone, shown to the user while the session goes on.
    user_failures_.guard([] { pump_window_messages(); });
    show_user_failures();
}

void main_controller::run_posted() {
    while (!posted_.empty()) {
        const std::function<void()> work = std::move(posted_.front());
        // Removed from the queue before it runs, so work that throws is not run a second time.
        // Work that posts more is served by the same loop.
        posted_.pop_front();
        user_failures_.guard(work);
    }
    show_user_failures();
}

// A box shown here can itself add failures through run_modal(), so the loop asks again after each
// one until none is left.
void main_controller::show_user_failures() {
    while (!user_failures_.empty()) {
        const std::wstring text = cc::failure_text(user_failures_.take());
        elog(L"A user action failed: " + text + L"\n");
        show_error(text);
    }
}

// Runs the box to its answer and starts it again when one of its handlers throws, so a failing
// button does not take the question away. Callers get an answer even if the session failed
// meanwhile; that failure waits for run_once().
std::int32_t main_controller::run_modal(gui::dialogs::Dialog& box) {
    for (int failures = 0;;) {
        try {
            return box.run();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // Only the first session failure is kept, since the later ones follow from a session
            // that is already lost. Others are handed to user_failures_.
            if (!cc::is_session_failure(failure)) user_failures_.pass_or_keep(failure);
            else if (!session_failure_in_box_) session_failure_in_box_ = failure;
            // A box that had already ended returns its result at once. One that is still open is
            // run again after failures 1 to 15 and given up at the 16th.
            if (box.ended() || ++failures >= box_failure_limit) {
                box.hide();
                return box.result();
            }
        }
    }
}

void main_controller::show_error(const std::wstring& text) {
    gui::dialogs::MessageBoxAdvanced box(texts::error_occurred_text(), text, gui::dialogs::MessageBoxAdvanced::ok, true);
    run_modal(box);
}

void main_controller::show_notice(int caption_entry, int text_entry) {
    gui::dialogs::MessageBoxAdvanced box(texts::switch_view_text(caption_entry), texts::switch_view_text(text_entry),
                                         gui::dialogs::MessageBoxAdvanced::ok, true);
    box.close_button().hide();
    run_modal(box);
}

// A failure that can't be classified is thrown on to run()'s outer catch. Otherwise the result
// says separately what to log, whether to stop and what to show.
void main_controller::handle_turn_failure(const std::exception_ptr& failure) {
    const std::optional<cc::turn_failure> f = cc::classify_turn_failure(failure);
    if (!f) std::rethrow_exception(failure);
    if (!f->error_log.empty()) elog(f->error_log);
    // Set before anything is shown, because handle_error() has a say as well: the host's path
    // makes running true again through renew_client(), the guest's makes it false.
    if (f->stops) running = false;
    switch (f->shows) {
    case cc::turn_failure::nothing: break;
    case cc::turn_failure::error_box: handle_error(f->text); break;
    case cc::turn_failure::mandatory_update: {
        if (login_controller_) login_controller_->hide_dialog();
        gui::dialogs::UpdateDialog update(true);
        run_modal(update);
        break;
    }
    }
}

// Only clears the flag. The turn in progress finishes, without its wait, and the loop's condition
// ends it.
void main_controller::stop() { running = false; }

// A guest's error ends the program, a host's leads back to the login dialog with a fresh client.
void main_controller::handle_error(const std::wstring& text) {
    ilog(L"handle_error called\n");
    if (connection_->get_client_type() == client_type::guest) {
        ilog(L"Handle guest_error\n");
        handle_guest_error(text);
        // From here on the pointer is null, which is one reason why the other methods test
        // login_controller_ before using it.
        login_controller_.reset();
        return;
    }
    ilog(L"Handle host_error\n");
    handle_host_error(text);
    reset_client();
    if (login_controller_) login_controller_->show_dialog();
}

// Takes the session's windows down and closes the client before the box appears, so the error does
// not stand in front of a dead session. Without a client or controller there is nothing to take
// down, and the box alone is shown.
void main_controller::handle_guest_error(const std::wstring& text) {
    ilog(L"handle_guest_error called\n");
    if (client_ && client_controller_) {
        if (client_->get_guest()) {
            if (display_gui_interface* d = client_->get_guest_interface().get_display_interface())
                if (window* w = d->get_window()) w->hide();
        }
        if (auto* guest = dynamic_cast<gc::guest_main_controller*>(client_controller_.get())) guest->drop_windows();
        client_->close();
        running = false;
        show_error(text);
        return;
    }
    if (!client_) wlog(L"handle_guest_error: client_ is 0\n");
    if (!client_controller_) wlog(L"handle_guest_error: client_controller_ is 0\n");
    running = false;
    show_error(text);
}

void main_controller::handle_host_error(const std::wstring& text) {
    ilog(L"handle_host_error called\n");
    show_error(text);
}

// Moved into a local first, so client_controller_ is already null while the controller's
// destructor runs and code called from there can't reach a half-destroyed object.
void main_controller::drop_client_controller() {
    std::unique_ptr<cc::controller_base> gone = std::move(client_controller_);
    gone.reset();
}

// The close handler goes first because it calls into this object. The temporary window is only
// hidden, not destroyed, since the client's guest may still paint into it.
void main_controller::drop_switched_view() {
    release_close_handler();
    end_switchview_dialog.reset();
    switchview_controller.reset();
    if (temporary_window) temporary_window->hide();
}

// The window belongs to the guest's display and may have gone already, hence the alive test. The
// handler put in its place gives the same {0, true} as on_switchview_window_close() but asks
// nothing.
void main_controller::release_close_handler() {
    if (close_handler_window && window::alive(close_handler_window))
        close_handler_window->set_message_handler(WM_CLOSE, [](window&, WPARAM, LPARAM) -> message_result { return {0, true}; });
    close_handler_window = nullptr;
}

void main_controller::reset_client() {
    ilog(L"reset_client called\n");
    renew_client();
    if (login_controller_) login_controller_->hide_dialog();
}

// Used when the user cancels a starting session. Unlike reset_client() it leaves the login dialog
// alone, which on_reset() has just shown.
void main_controller::reset_client_test() {
    ilog(L"reset_client_test called\n");
    renew_client();
}

// The order runs from the connection inwards: the switched view and the controller were given the
// old client, so they go before it is replaced.
void main_controller::renew_client() {
    ilog(L"Resetting connection\n");
    connection_->reset_all();
    connection_->set_active(false);
    // what a failure of the session just gone raised in a box is that session's
    session_failure_in_box_ = nullptr;
    drop_switched_view();
    drop_client_controller();
    client_ = std::make_shared<client>();
    // Undoes the false that an ended session left behind, so the loop goes on to the next login.
    running = true;
}

void main_controller::on_licensed_connection_possible() {
    ilog(L"\n--> ds::hc::main_controller::on_licensed_connection_possible() called\n");
    if (login_controller_) login_controller_->on_connection_test_succeeded();
}

void main_controller::on_licensed_connection_established() { ilog(L"on_licensed_connection_established() called\n"); }

// The client is opened first and the controller made after it, because the controller is built on
// the open client. A guest needs the temporary window before that, as open_client() is handed a
// pointer to it.
void main_controller::on_sessiond_connection_authentificated() {
    if (!client_) {
        elog(L"client is zero\n");
        throw ds::exception(L"client is zero\n");
    }
    if (login_controller_) {
        ilog(L"The session has been started\n");
        session_statistics::instance().restart();
        login_controller_->hide_dialog();
    }
    switch (connection_->get_client_type()) {
    case client_type::host:
        client_->open_host();
        create_client_controller();
        break;
    case client_type::guest:
        create_temporary_window();
        client_->open_client(temporary_window.get());
        create_client_controller();
        break;
    default: throw ds::exception(L"Weder Host noch Gast --> unm\u00F6glich");
    }
}

void main_controller::create_client_controller() {
    if (!connection_->is_session_link_up())
        throw ds::exception(L"Can not create controller while conection to sessiond is not authentificated!");
    // Built completely before the old controller is dropped. If a constructor throws,
    // client_controller_ keeps what it had.
    std::unique_ptr<cc::controller_base> made;
    switch (connection_->get_client_type()) {
    case client_type::host: {
        switchview_operations ops;
        ops.show_end_switchview_dialog = [this] { at_boundary([this] { show_end_switchview_dialog(); }); };
        ops.do_end_switchview_preliminary = [this](client_type::type who) {
            at_boundary([this, who] { do_end_switchview_preliminary(who); });
        };
        ops.do_start_switchview = [this](init_switch_view_action::type a) { at_boundary([this, a] { do_start_switchview(a); }); };
        ops.do_end_switchview = [this](client_type::type who) { at_boundary([this, who] { do_end_switchview(who); }); };
        made = std::make_unique<host_main_controller>(client_, std::move(ops));
        break;
    }
    case client_type::guest: made = std::make_unique<gc::guest_main_controller>(client_); break;
    default: throw ds::exception(L"Invalid client connection state! (client is whether host nor guest)");
    }
    drop_client_controller();
    client_controller_ = std::move(made);
}

// Does nothing when a window exists, so a caller that needs a new one has to reset
// temporary_window first.
void main_controller::create_temporary_window() {
    if (temporary_window) return;
    temporary_window = std::make_unique<window>(gui::dialogs::product_caption, default_class_name, WS_OVERLAPPEDWINDOW,
                                                nullptr, 0, 0, 0, 640, 480);
    temporary_window->set_alpha(254);
}

void main_controller::on_update_available() {
    // Posted, because the report comes from within a connection callback and a modal box there
    // would hold up its step. Yes ends the main loop.
    post([this] {
        gui::dialogs::UpdateDialog update(false);
        if (run_modal(update) == gui::dialogs::result_yes) running = false;
    });
}

void main_controller::show_end_switchview_dialog() {
    // A former dialog is destroyed before the new one is made, so there is one at a time.
    end_switchview_dialog.reset();
    end_switchview_dialog = std::make_unique<gui::dialogs::EndSwitchViewDialog>([this] { end_switchview(); });
    end_switchview_dialog->show();
}

// Called twice for one switch. before_start gives the host interface a window to use; after_start,
// when the guest side can exist, adds a guest controller on the same client and takes over the
// close button of the guest's window.
void main_controller::do_start_switchview(init_switch_view_action::type action) {
    switch (action) {
    case init_switch_view_action::before_start:
        // a former switched view's controller and handler still point at the window
        drop_switched_view();
        // Needed because create_temporary_window() would otherwise keep the old window.
        temporary_window.reset();
        create_temporary_window();
        client_->get_host_interface().set_temporary_guest_window(temporary_window.get());
        return;
    case init_switch_view_action::after_start: {
        if (end_switchview_dialog) end_switchview_dialog->hide();
        switchview_controller.reset();
        switchview_controller = std::make_unique<gc::guest_main_controller>(client_);
        if (client_->get_guest()) {
            if (display_gui_interface* d = client_->get_guest_interface().get_display_interface()) {
                if (window* w = d->get_window()) {
                    w->set_message_handler(WM_CLOSE, [this](window& win, WPARAM wp, LPARAM lp) {
                        return on_switchview_window_close(win, wp, lp);
                    });
                    // Remembered so that release_close_handler() can take the handler off again
                    // before this object or the view goes.
                    close_handler_window = w;
                }
            }
        }
        return;
    }
    }
    // Both known actions return inside the switch, so only an unknown value gets here.
    elog(L"Invalid init_switch_view_action in do_start_switchview!\n");
    throw ds::exception(L"Invalid init_switch_view_action in do_start_switchview!");
}

// Closing the window asks whether to end the switched view. The message gets {0, true} whatever
// the answer; after a yes the window is taken down later, by do_end_switchview().
message_result main_controller::on_switchview_window_close(window&, WPARAM, LPARAM) {
    // The box pumps messages while it is open, so a second WM_CLOSE can arrive in the middle of
    // the first.
    if (switchview_question_open) return {0, true};
    switchview_question_open = true;
    std::int32_t answer = gui::dialogs::result_no;
    try {
        gui::dialogs::MessageBoxAdvanced box(texts::switch_view_text(14), texts::switch_view_text(13),
                                             gui::dialogs::MessageBoxAdvanced::yes_no, true);
        answer = run_modal(box);
    } catch (...) {
        // Cleared on this way out too, or the question could never be asked again in this process.
        switchview_question_open = false;
        throw;
    }
    switchview_question_open = false;
    if (answer == gui::dialogs::result_yes) end_switchview();
    return {0, true};
}

// Only asks the host interface to end the view. The controller and the window stay until
// do_end_switchview() is called.
void main_controller::end_switchview() {
    client_->get_host_interface().end_switchview();
    if (end_switchview_dialog) end_switchview_dialog->hide();
    ilog(L"main_controller::end_switchview() called\n");
}

// First of the two end reports: it hides the dialog and leaves the controller and window in place.
// The notice appears only when the guest is named as the one who ended the view.
void main_controller::do_end_switchview_preliminary(client_type::type who) {
    ilog(L"void ds::hc::main_controller::do_end_switchview_preliminary() START\n");
    if (end_switchview_dialog) end_switchview_dialog->hide();
    // the reaction that reports it holds the session's stream: the notice waits for the turn's end
    if (who == client_type::guest) post([this] { show_notice(12, 11); });
}

// Final step of a switched view. The handler is released while the guest's window can still be
// there, then the controller goes, and the host interface is told last that it has no window to
// use. The hidden window itself is kept until the next start replaces it.
void main_controller::do_end_switchview(client_type::type who) {
    if (end_switchview_dialog) end_switchview_dialog->hide();
    release_close_handler();
    switchview_controller.reset();
    if (temporary_window) temporary_window->hide();
    client_->get_host_interface().set_temporary_guest_window(nullptr);
    if (who == client_type::guest) post([this] { show_notice(6, 5); });
}

} // namespace ds::hc
