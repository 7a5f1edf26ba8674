#pragma once
// The one TLS link under the broker and the session-server connections: direct, or through an
// HTTP proxy tunnel that speaks first on the plain socket before TLS is switched on.
#include "connection/http.hpp"
#include "foundation/server_address.hpp"
#include "connection/socket_stream.hpp"
#include "connection/ssl_socket.hpp"
#include "foundation/logging.hpp"
#include "foundation/system_info.hpp"

#include <memory>
#include <string>

namespace ds {

class ssl_connection : protected log_source {
public:
    ssl_connection(const server_address& target, std::shared_ptr<proxy_settings> proxy, const std::wstring& name);
    ~ssl_connection();
    ssl_connection(const ssl_connection&) = delete;
    ssl_connection& operator=(const ssl_connection&) = delete;

    // One step: makes the socket (and tunnel) when there is none, steps the tunnel, then the socket.
    void process();
    bool is_connected() const;
    ssl::socket* get_ssl_socket() const;
    std::shared_ptr<proxy_settings> get_proxy_settings() const { return proxy_; }
    // bytes queued on the socket and not yet taken by the network
    std::size_t send_backlog() const { return socket_ ? socket_->send_buffer().size() : 0; }
    // what a wait for this link's bytes watches, and whether received bytes wait to be read
    native_socket native_handle() const { return socket_ ? socket_->native_handle() : invalid_native_socket; }
    bool has_unread_input() const { return socket_ && socket_->has_unread_input(); }
    // its next step waits for the socket to be writable (a connect under way), not for bytes
    bool waits_to_write() const { return socket_ && socket_->waits_to_write(); }
    // its next step has work without waiting for the network: the socket to make, or a tunnel
    // step that sends or sees its connect or its proxy's yes
    bool has_work_now() const {
        return !socket_ || (use_proxy_ && !tunnel_established_ && tunnel_ && (tunnel_->is_ready() || tunnel_->has_work_now()));
    }
    // the tunnel while it is being set up (for the reason of a failed attempt), else null
    const http* get_tunnel() const { return tunnel_.get(); }
    // drops the link; the next process() connects anew over the same route
    void reset();

    // Run on every new socket right after its handshake (certificate pins); set before process().
    void set_certificate_check(ssl::certificate_check check) { check_ = std::move(check); }
    void set_minimum_version(ssl::tls_version v) { minimum_ = v; }

    const std::wstring& name() const { return log_description(); }

private:
    std::wstring address_lines() const;

    std::shared_ptr<proxy_settings> proxy_;
    bool tunnel_established_ = false;
    std::unique_ptr<ssl::socket> socket_;
    server_address target_;
    server_address connect_address_;
    bool use_proxy_;
    std::unique_ptr<server_address> proxy_address_;
    std::unique_ptr<proxy_credentials> proxy_credentials_;
    std::unique_ptr<http> tunnel_;
    std::unique_ptr<socket_stream> tunnel_stream_;
    ssl::certificate_check check_;
    ssl::tls_version minimum_ = ssl::tls1_0;
};

// what stands for a password in the logs: the same whatever the password
extern const wchar_t password_mask[];

} // namespace ds
