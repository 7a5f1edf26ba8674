#pragma once
// The engine's entry: one host or one guest for a session, stepped once per main-loop turn with
// the connection manager; a switched view adds the other role for its duration.
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_platform.hpp"
#include "engine/host/host.hpp"
#include "engine/host/host_platform.hpp"

#include <functional>
#include <memory>

namespace ds {

class client_base {
public:
    // link_step: one step of the session's links; the connection manager's when empty
    explicit client_base(std::function<void()> link_step = {});
    virtual ~client_base();
    client_base(const client_base&) = delete;
    client_base& operator=(const client_base&) = delete;
    // one step of the connection manager; a dropped link is a ds::proto::disconnected
    virtual void process();
    virtual void close() {}

private:
    std::function<void()> link_step_;
};

class client : public client_base {
public:
    client(const host_platform& hosts = get_host_platform(), const guest_platform& guests = get_guest_platform(),
           std::function<void()> link_step = {});
    ~client() override;

    void open_host();
    void open_client(window* parent);
    host_gui_interface& get_host_interface();
    guest_gui_interface& get_guest_interface();
    void process() override;
    void close() override;
    // How long from now the roles have no work of their own: a packet, a window message or the
    // presenter's request may still come sooner. The largest value with no role open.
    std::uint64_t quiet_ms() const;

    host* get_host() const { return host_.get(); }
    guest* get_guest() const { return guest_.get(); }

    // the roles' switch-view functions
    void switch_view_guest_start();
    void switch_view_guest_end();
    void switch_view_host_start();
    void switch_view_host_end();

private:
    host_platform hosts_;
    guest_platform guests_;
    std::unique_ptr<host> host_;
    std::unique_ptr<guest> guest_;
    // a role that a switch-view end deleted while its own step ran goes after the step
    std::unique_ptr<host> retired_host_;
    std::unique_ptr<guest> retired_guest_;
};

} // namespace ds
