/*
 * Runs a broker connection and, after it, a session-server connection over one shared infos
 * record, and answers the session_access queries largely from that record. Construction makes only
 * the broker connection; the test then calls step() repeatedly, and the first step that finds
 * broker_link_ready set creates the session connection. sending() and receiving() give null until
 * the session link is up, so a caller has to keep stepping and test the pointer before using it.
 */
#pragma once
// A second client's links in the same test process: its own broker and session-server
// connections with infos and callbacks of its own, stepped by the test, so that a host (on the
// process-wide manager) and a guest (on this) can share one session through the peers.
#include "connection/licensed_connection.hpp"
#include "connection/sessiond_connection.hpp"
#include "engine/session_access.hpp"

#include <memory>

namespace zv_test {

class standalone_link : public ds::session_access {
public:
    standalone_link(ds::client_type::type type, std::uint32_t session_id, const std::wstring& user) {
        infos_.client_type = type;
        infos_.session_id = session_id;
        infos_.password = L"pw";
        infos_.user_name = user;
        callbacks_.connection_test_succeeded_cb = [] {};
        callbacks_.licensed_connection_established_cb = [] {};
        callbacks_.sessiond_connection_authentificated_cb = [] {};
        broker_ = std::make_unique<ds::licensed_connection>(&infos_, &callbacks_, nullptr, L"G");
    }

    // one step of both links, as the manager's
    void step() {
        // Held for the whole step; sending() and receiving() take the same kind of guard before
        // they look at session_. The broker goes first, so a link it makes ready here gets its
        // session connection in this same step, but that connection's first process() comes with
        // the next one.
        ds::critical_section_guard guard;
        broker_->process();
        if (session_) session_->process();
        else if (infos_.broker_link_ready)
            session_ = std::make_unique<ds::sessiond_connection>(&infos_, &callbacks_, nullptr, L"GS");
    }

    bool is_broker_link_ready() override { return infos_.broker_link_ready; }
    bool is_session_link_up() override { return infos_.session_link_up; }
    bool is_logo_received() override { return infos_.logo_received; }
    ds::license_stream* broker_stream() override { return broker_->get_license_stream(); }
    std::shared_ptr<ds::locked_stream<ds::crypto_ostream>> sending() override {
        ds::critical_section_guard guard;
        // The link flag alone is not enough: the connection and its stream must exist too, or the
        // wrapper would be built around null.
        if (!infos_.session_link_up || !session_ || !session_->get_crypto_ostream()) return nullptr;
        return std::make_shared<ds::locked_stream<ds::crypto_ostream>>(session_->get_crypto_ostream());
    }
    std::shared_ptr<ds::locked_stream<ds::crypto_istream>> receiving() override {
        ds::critical_section_guard guard;
        if (!infos_.session_link_up || !session_) return nullptr;
        auto s = session_->get_crypto_istream();
        return s ? std::make_shared<ds::locked_stream<ds::crypto_istream>>(std::move(s)) : nullptr;
    }
    // 0 also stands for a session connection not yet created, not just for an empty backlog.
    std::size_t send_backlog() override { return session_ ? session_->send_backlog() : 0; }
    ds::client_type::type client_type() override { return infos_.client_type; }
    std::uint32_t own_user_id() override { return infos_.own_user_id; }
    std::wstring user_name() override { return infos_.user_name; }
    std::uint32_t session_id() override { return infos_.session_id; }
    std::uint32_t flags() override { return infos_.flags; }
    std::uint32_t max_viewers() override { return infos_.max_viewers; }
    void set_switched_view(bool on) override { infos_.switched_view = on; }
    void set_reconnect_done_callback(boost::function<void()> cb) override { callbacks_.sessiond_reconnect_done_cb = std::move(cb); }

    ds::connection_infos& infos() { return infos_; }

private:
    // Declared ahead of the connections, which are given its address: members are destroyed in
    // reverse order, so it outlives both.
    ds::connection_infos infos_;
    ds::connection_callbacks callbacks_;
    std::unique_ptr<ds::licensed_connection> broker_;
    std::unique_ptr<ds::sessiond_connection> session_;
};

} // namespace zv_test
