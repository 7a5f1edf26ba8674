/*
 * Forwards a controller's requests to the guest machine as events and watches the session link on
 * its behalf. Both constructors start the machine and submit the event that picks its role. After
 * that process() drives it: while the link is up each call submits a poll event, and while it is
 * down the machine is told of the loss and not polled. Requests go through submit(), which
 * rethrows a stored failure to the caller.
 */
#include "engine/guest/guest.hpp"

#include "engine/guest/guest_state_machine.hpp"
#include "foundation/exception.hpp"

#include <limits>
#include <utility>

namespace ds {

namespace {
std::unique_ptr<display_interfaces> make_display(const guest_platform& platform, window* parent) {
    // Without this test an empty factory would surface as std::bad_function_call, which says
    // nothing about the missing display.
    if (!platform.make_display) throw ds::exception(L"guest: no display is installed!");
    return platform.make_display(parent);
}
} // namespace

guest::guest(std::function<void()> start, std::function<void()> end, window* parent, const guest_platform& platform)
    : machine_(std::make_unique<gm::guest_state_machine>(false, std::move(start), std::move(end), make_display(platform, parent),
                                                         0, platform)) {
    machine_->initiate();
    submit(gm::ev_connect_license());
}

guest::guest(window* parent, const guest_platform& platform)
    : machine_(std::make_unique<gm::guest_state_machine>(true, nullptr, nullptr, make_display(platform, parent), 0, platform)) {
    // The machine has no active state until initiate() has run, so the first event must come after
    // it.
    machine_->initiate();
    submit(gm::ev_init_switched_view());
}

guest::~guest() = default;

template <class Event> void guest::submit(const Event& e) {
    machine_->submit(e);
    machine_->rethrow_failure();
}

void guest::process() {
    if (!machine_->link().is_session_link_up()) {
        // Only the first call after a loss reports it, and a link that has not been up yet does
        // not count as lost.
        if (link_seen_ && !link_lost_) {
            link_lost_ = true;
            machine_->link_lost();
        }
        machine_->rethrow_failure();
        return;
    }
    link_seen_ = true;
    // The exchange clears the flag, so link_back() runs once per reconnect and before the first
    // poll on the new link.
    if (std::exchange(link_lost_, false)) machine_->link_back();
    submit(gm::ev_poll());
}

std::uint64_t guest::quiet_ms() {
    // The pointer timer may be due while the link is down, but process() would not poll then, so
    // no wake-up is asked for.
    if (!machine_->link().is_session_link_up()) return std::numeric_limits<std::uint64_t>::max();
    return machine_->quiet_ms();
}

void guest::abort_fetch_file() { submit(gm::ev_abort_fetch_file()); }
void guest::end_switchview() { submit(gm::ev_end_switchview()); }
void guest::fetch_file(std::uint32_t id) {
    // nothing is asked for while the link is down, nor held back for later: the user hears at once
    if (!machine_->link().is_session_link_up()) {
        machine_->download_failed(L"The session link is down: the file was not asked for.");
        return;
    }
    submit(gm::ev_fetch_file(id));
}
std::optional<std::uint32_t> guest::offered_file_size(std::uint32_t id) const { return machine_->offered_file_size(id); }
void guest::remove_file(std::uint32_t id) { submit(gm::ev_remove_file(id)); }
void guest::decide_on_switchview(decide_on_switchview_dialog_result::type d) { submit(gm::ev_decide_on_switchview(d)); }
void guest::set_gui_callbacks(const guest_gui_callbacks& callbacks) { machine_->set_callbacks(callbacks); }
void guest::send_mouse_action(const mouse_action& a) { submit(gm::ev_send_mouse_action(a)); }
void guest::send_keyboard_action(const keyboard_action& a) { submit(gm::ev_send_keyboard_action(a)); }
void guest::release_remote_input() { submit(gm::ev_release_remote_input()); }
display_gui_interface* guest::get_display_interface() { return &machine_->display(); }

} // namespace ds
