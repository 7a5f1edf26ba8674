/*
 * Gives the presenter's controller plain calls over the host state machine. Session requests
 * become events that pass through submit(), which hands them to the machine and then raises a
 * failure that a reaction kept, so the caller gets it as an exception. Grabber settings and
 * callbacks skip the events and act at once. process() drives the machine from outside and polls
 * it only while the session link is up.
 */
#include "engine/host/host.hpp"

#include "engine/host/host_state_machine.hpp"
#include "foundation/exception.hpp"

#include <iostream>
#include <limits>

namespace ds {

// initiate() enters init_state, so it has to come before the first event. That event picks the
// path: ev_connect_license here, ev_init_switched_view for the temporary host.
host::host(std::function<void()> start, std::function<void()> end, const host_platform& platform)
    : machine_(std::make_unique<hm::host_state_machine>(std::move(start), std::move(end), color_depth::bits_16, platform)) {
    std::cout << "\n\nCTOR: host\n\n\n";
    machine_->initiate();
    install_reconnect_callback();
    submit(hm::ev_connect_license());
}

// Passes no start or end function; end_switched_view() tests for an empty one before it calls it.
host::host(color_depth::type depth, const host_platform& platform)
    : machine_(std::make_unique<hm::host_state_machine>(nullptr, nullptr, depth, platform)) {
    std::cout << "\n\nCTOR: host (temp)\n\n\n";
    machine_->initiate();
    install_reconnect_callback();
    submit(hm::ev_init_switched_view());
}

host::~host() {
    // the manager outlives this host: its callback must not reach a host that is gone
    machine_->link().set_reconnect_done_callback(boost::function<void()>());
}

void host::install_reconnect_callback() {
    machine_->link().set_reconnect_done_callback([this] { on_sessiond_reconnect_done(); });
}

template <class Event> void host::submit(const Event& e) {
    machine_->submit(e);
    machine_->rethrow_failure();
}

void host::process() {
    const bool up = machine_->link().is_session_link_up();
    // a participant's keys and buttons do not stay pressed while he cannot release them
    if (link_was_up_ && !up) machine_->release_all_inputs();
    // Stored before submit(), which may throw. Otherwise a failing first poll would leave this
    // false, and a link drop after it would release no keys.
    link_was_up_ = up;
    // With the link down there is no poll, but a failure kept by an earlier event is still raised.
    if (up) submit(hm::ev_poll());
    else machine_->rethrow_failure();
}

std::uint64_t host::quiet_ms() {
    if (!machine_->link().is_session_link_up()) return std::numeric_limits<std::uint64_t>::max();
    return machine_->quiet_ms();
}

// Does not go through the host's own submit(): a failure kept here is not thrown into the
// connection manager's step but raised by the next process().
void host::on_sessiond_reconnect_done() {
    std::cout << "void ds::host::on_sessiond_reconnect_done() called";
    // What was queued for the old link is lost, a picture's packets among them: the guests'
    // numbering and collection start again only with a full image, before any part goes out.
    machine_->grabber().request_full_image();
    // called from inside the connection manager's step: the machine queues it when busy
    machine_->submit(hm::ev_reconnected());
}

void host::allow_mouse(std::uint32_t user_id, bool allowed) { submit(hm::ev_allow_mouse(user_id, allowed)); }

// The GUI callback runs before the event, so the controller hears of the change even when the
// machine's state defers the event.
void host::allow_web_guests(bool allowed) {
    const auto& cb = machine_->callbacks().web_guests_changed;
    if (cb) cb(allowed);
    else std::cerr << "host: callback web_guests_changed is not set\n";
    submit(hm::ev_allow_web_guests(allowed));
}

void host::cancel_file() { submit(hm::ev_cancel_file()); }
void host::clipboard(const std::wstring& text, std::int32_t recipient) { submit(hm::ev_clipboard(text, recipient)); }
void host::end_switchview() { submit(hm::ev_end_switchview()); }
void host::kick_user(std::uint32_t user_id) { submit(hm::ev_kick_user(user_id)); }
void host::linkpush(const std::wstring& link, std::int32_t recipient) { submit(hm::ev_linkpush(link, recipient)); }
void host::open_close(bool open) { submit(hm::ev_open_close(open)); }
void host::pause_unpause(bool paused) { submit(hm::ev_pause_unpause(paused)); }
void host::remove_file(std::uint32_t file_id) { submit(hm::ev_remove_file(file_id)); }
void host::send_file(const std::wstring& path, std::int32_t recipient) { submit(hm::ev_send_file(path, recipient)); }
void host::start_switchview(std::uint32_t user_id) { submit(hm::ev_start_switchview(user_id)); }

void host::set_color_depth(color_depth::type depth) { machine_->grabber().set_color_depth(depth); }
grabber_gui_interface& host::share_switches() { return machine_->grabber(); }
std::uint32_t host::get_app_window_count(const std::wstring& key) { return machine_->grabber().get_app_window_count(key); }
void host::set_gui_callbacks(const host_gui_callbacks& callbacks) { machine_->set_callbacks(callbacks); }
void host::set_app_list_callbacks(const app_list_callbacks& callbacks) { machine_->grabber().set_app_list_callbacks(callbacks); }
void host::share_winui(bool shared) { machine_->grabber().share_winui(shared); }
void host::refresh_app_list() { machine_->grabber().refresh_app_list(); }

// Throws until set_temporary_guest_window() has been given a window, so callers never get null.
window* host::get_temporary_guest_window() const {
    if (!temporary_guest_window_) throw ds::exception(L"host::get_temporary_guest_window(): window is 0!");
    return temporary_guest_window_;
}

} // namespace ds
