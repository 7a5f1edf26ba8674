/*
 * Steps a session's roles and then its link once per process() call. A session opens with one
 * role, host or guest, and a switched view adds the other through functions that the opened role
 * was given. Those functions run inside that role's step, so a role they remove is parked in a
 * retired pointer and deleted when the steps are over.
 */
#include "engine/client.hpp"

#include "connection/connection.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "foundation/exception.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <algorithm>
#include <iostream>
#include <limits>

namespace ds {

client_base::client_base(std::function<void()> link_step) : link_step_(std::move(link_step)) {
    if (!link_step_) connection::instance();
    std::cout << "==> Created client_base\n";
}

client_base::~client_base() { std::cout << "==> Destroyed client_base\n"; }

void client_base::process() {
    try {
        if (link_step_) link_step_();
        else connection::instance().process(false);
    } catch (const socket_disconnect& e) {
        throw proto::disconnected(e.message);
    }
}

client::client(const host_platform& hosts, const guest_platform& guests, std::function<void()> link_step)
    : client_base(std::move(link_step)), hosts_(hosts), guests_(guests) {
    // Both roles end up with a session: if one platform names one, the other shares it; if neither
    // does, both use connection_session(); if both do, each keeps its own. process() relies on
    // this when it reads guests_.session.
    if (!hosts_.session) hosts_.session = guests_.session ? guests_.session : connection_session();
    if (!guests_.session) guests_.session = hosts_.session;
}

client::~client() {
    guest_.reset();
    host_.reset();
}

void client::open_host() {
    if (host_ || guest_) throw ds::exception(L"Invalid call to open_host/open_client because it is already opened!");
    host_ = std::make_unique<host>([this] { switch_view_host_start(); }, [this] { switch_view_host_end(); }, hosts_);
}

void client::open_client(window* parent) {
    if (host_ || guest_) throw ds::exception(L"Invalid call to open_host/open_client because it is already opened!");
    guest_ = std::make_unique<guest>([this] { switch_view_guest_start(); }, [this] { switch_view_guest_end(); }, parent, guests_);
}

host_gui_interface& client::get_host_interface() {
    if (!host_) throw ds::exception(L"get_host_interface: Host not opened!");
    return *host_;
}

guest_gui_interface& client::get_guest_interface() {
    if (!guest_) throw ds::exception(L"get_guest_interface: Guest not opened!");
    return *guest_;
}

// Example: a guest owns the session and its step ends the switched view. switch_view_guest_end()
// empties host_, so the host's step is skipped and the parked host is deleted below. If a step
// throws, parked roles stay until a later process() or close().
void client::process() {
    // The role that owns the session reads its packets first; the temporary role then reads what
    // is left for it. Each role is looked up again after the other's step: a switch-view end
    // inside a step deletes the temporary role.
    const bool host_first = guests_.session->client_type() == client_type::host;
    if (host_first) {
        if (host_) host_->process();
        if (guest_) guest_->process();
    } else {
        if (guest_) guest_->process();
        if (host_) host_->process();
    }
    retired_host_.reset();
    retired_guest_.reset();
    client_base::process();
}

// With a host quiet for 40 ms and a guest for 15, the result is 15.
std::uint64_t client::quiet_ms() const {
    std::uint64_t quiet = std::numeric_limits<std::uint64_t>::max();
    if (host_) quiet = std::min(quiet, host_->quiet_ms());
    if (guest_) quiet = std::min(quiet, guest_->quiet_ms());
    return quiet;
}

// Deletes the roles at once, so it must not be called from inside a role's step. Afterwards a role
// can be opened again.
void client::close() {
    host_.reset();
    guest_.reset();
    retired_host_.reset();
    retired_guest_.reset();
}

// The depth is read first, so a missing guest throws before anything has changed. The temporary
// host gets no switch-view functions and so cannot start a nested switch through them.
void client::switch_view_guest_start() {
    const color_depth::type depth = guest_ ? guest_->machine().switched_bitdepth() : throw ds::exception(L"client::switch_view_guest_start: no guest!");
    retired_host_ = std::move(host_);
    host_ = std::make_unique<host>(depth, hosts_);
}

void client::switch_view_guest_end() {
    if (!host_ || !guest_) throw ds::exception(L"client::switch_view_guest_end: host or guest not set!");
    // the guest's step is running: the temporary host goes once it is over
    retired_host_ = std::move(host_);
}

// The host supplies the window for the temporary guest, so it is asked before guest_ is replaced.
void client::switch_view_host_start() {
    if (!host_) throw ds::exception(L"client::switch_view_host_start: no host!");
    window* w = host_->get_temporary_guest_window();
    retired_guest_ = std::move(guest_);
    guest_ = std::make_unique<guest>(w, guests_);
}

void client::switch_view_host_end() {
    if (!host_ || !guest_) throw ds::exception(L"client::switch_view_host_end: host or guest not set!");
    // the host's step is running: the temporary guest goes once it is over
    retired_guest_ = std::move(guest_);
}

} // namespace ds
