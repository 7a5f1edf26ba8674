#pragma once
// The application controller of every run but the session player's: owns the client and what
// the user sees between sessions, runs the one main loop on the GUI thread, starts and ends
// sessions, turns failures into messages, and drives the presenter's side of a switched view.
#include "connection/connection.hpp"
#include "controllers/controller_base.hpp"
#include "controllers/host/host_main_controller.hpp"
#include "controllers/login_controller.hpp"
#include "controllers/guest/guest_main_controller.hpp"
#include "engine/client.hpp"
#include "foundation/logging.hpp"
#include "gui/dialogs/switch_view.hpp"
#include "windows/window.hpp"

#include "controller_common/session_failures.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace ds::hc {

class main_controller : protected log_source {
public:
    // how long the ended session link may take to close in order when the program ends
    static constexpr std::uint64_t end_wait_ms = 2000;
    // the longest wait between two turns of a session: what nothing announces (a keepalive
    // thread's failure, the broker link's steps) still runs this often. The engines and the
    // session links name their own next steps and every message or socket event ends the wait:
    // an idle session wakes only four times a second for this.
    static constexpr std::uint64_t turn_wait_limit_ms = 250;
    // the same wait without a session (the login, the time between sessions): the login's
    // connection steps are polled, and not all of them announce themselves by an event
    static constexpr std::uint32_t login_wait_limit_ms = 20;

    main_controller();
    ~main_controller();
    main_controller(const main_controller&) = delete;
    main_controller& operator=(const main_controller&) = delete;

    // the main loop; returns when the program is to end
    void run();

    // for tests
    bool is_running() const { return running; }
    cc::controller_base* client_controller() const { return client_controller_.get(); }
    login_controller* get_login_controller() const { return login_controller_.get(); }
    const std::shared_ptr<client>& get_client() const { return client_; }

    // Work for after the turn, once nothing holds the session's streams or the process-wide lock:
    // a modal box run from a callback of the connection manager or of a state machine would keep
    // the keepalive thread out for as long as the user leaves it open.
    void post(std::function<void()> work) { posted_.push_back(std::move(work)); }

private:
    void run_once();
    // in a session, after a turn: waits while the roles and the links have nothing to do
    void wait_between_turns();
    void pump_user_interface();
    void run_posted();
    // the kept failures of user actions, each in an error box, one after the other
    void show_user_failures();
    // Runs a modal box to its end. What a handler raises meanwhile is not the box's: a failure
    // of a user action is kept and shown after it, the session's is raised at the next turn.
    std::int32_t run_modal(gui::dialogs::Dialog& box);
    void show_error(const std::wstring& text);
    void show_notice(int caption_entry, int text_entry);
    // a callback's body: what it raises that is not the session's is kept for the loop to show
    template <class F> void at_boundary(F&& f) { user_failures_.guard(std::forward<F>(f)); }
    // a failure a turn raised: what the table says
    void handle_turn_failure(const std::exception_ptr& failure);
    void end_of_session();
    void finish_host_session();
    void finish_guest_session();
    // at the program's end: the quit of the session just ended, until the server answers it
    void wait_for_ended_session_link();

    void stop();
    void handle_error(const std::wstring& text);
    void handle_guest_error(const std::wstring& text);
    void handle_host_error(const std::wstring& text);
    void reset_client();
    // the same, the login controller's dialog left as it is (its own cancel calls this)
    void reset_client_test();
    // what both resets do: new connections, a new client, and the loop runs on
    void renew_client();
    void drop_client_controller();
    // a switched view that a reset or the end cuts off: what uses the window goes before it
    void drop_switched_view();
    void release_close_handler();

    void on_licensed_connection_possible();
    void on_licensed_connection_established();
    void on_sessiond_connection_authentificated();
    void on_update_available();
    void create_client_controller();
    void create_temporary_window();

    void show_end_switchview_dialog();
    void do_start_switchview(init_switch_view_action::type action);
    void do_end_switchview_preliminary(client_type::type who);
    void do_end_switchview(client_type::type who);
    message_result on_switchview_window_close(window& w, WPARAM wparam, LPARAM lparam);
    void end_switchview();

    connection* connection_;
    bool running = false;
    std::shared_ptr<client> client_;
    std::unique_ptr<login_controller> login_controller_;
    std::unique_ptr<cc::controller_base> client_controller_;
    std::unique_ptr<cc::controller_base> switchview_controller;
    std::unique_ptr<window> temporary_window;
    std::unique_ptr<gui::dialogs::EndSwitchViewDialog> end_switchview_dialog;
    window* close_handler_window = nullptr; // where on_switchview_window_close is installed
    std::deque<std::function<void()>> posted_;
    cc::user_failures& user_failures_ = cc::kept_user_failures();
    std::exception_ptr session_failure_in_box_; // raised while a modal box ran
};

} // namespace ds::hc
