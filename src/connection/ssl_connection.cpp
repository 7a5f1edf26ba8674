/*
 * Drives one TLS link a step at a time, directly to the target or through a proxy. The first
 * process() builds the socket, and with a proxy also a stream over it and a tunnel over that
 * stream; later calls step the tunnel until it is ready, then turn encryption on and drop the
 * tunnel. With a proxy the socket therefore starts plain and dials the proxy, and the target is
 * given to the tunnel alone. reset() returns to the state before the first step.
 */
#include "connection/ssl_connection.hpp"

#include "foundation/strings.hpp"

#define SSLC_SOURCE "connection\\ssl_connection", __func__, __LINE__

namespace ds {

const wchar_t password_mask[] = L"********";

ssl_connection::ssl_connection(const server_address& target, std::shared_ptr<proxy_settings> proxy,
                               const std::wstring& name)
    : log_source(name + L" (ssl_c)"), proxy_(std::move(proxy)), target_(target), connect_address_(target),
      use_proxy_(proxy_ != nullptr) {
    if (use_proxy_) {
        proxy_address_ = std::make_unique<server_address>(proxy_->host, proxy_->port);
        proxy_credentials_ = std::make_unique<proxy_credentials>(proxy_credentials{proxy_->user, proxy_->password});
    }
    ilog(L"Created ssl_connection object\n" + address_lines(), SSLC_SOURCE);
}

ssl_connection::~ssl_connection() {
    // Logged first, because address_lines() reads the proxy address and credentials that are
    // released below.
    ilog(L"Destroyed ssl_connection object\n" + address_lines(), SSLC_SOURCE);
    // the tunnel holds a reference to its stream
    tunnel_.reset();
    tunnel_stream_.reset();
    proxy_credentials_.reset();
    proxy_address_.reset();
    socket_.reset();
}

std::wstring ssl_connection::address_lines() const {
    std::wstring text = L"      Target: " + to_wide(target_.host) + L":" + std::to_wstring(target_.port);
    if (!use_proxy_) return text + L"\n      Proxy: none\n";
    return text + L"\n      Proxy: " + to_wide(proxy_address_->host) + L":" + std::to_wstring(proxy_address_->port) +
           L"\n      Proxy User/Pass: " + proxy_credentials_->user + L"/" + password_mask + L"\n";
}

void ssl_connection::process() {
    if (!socket_) {
        ilog(L"ds::ssl_connection::process(): Creating new socket\n", SSLC_SOURCE);
        // the socket and its tunnel are made together or not at all: a tunnel that refuses its
        // target must not leave a socket behind that the next step would drive without one
        auto s = std::make_unique<ssl::socket>(use_proxy_ ? *proxy_address_ : connect_address_, !use_proxy_,
                                               log_description(), minimum_);
        // Handed over at creation: a check set on this object later reaches only the next socket.
        s->set_certificate_check(check_);
        std::unique_ptr<socket_stream> stream;
        std::unique_ptr<http> tunnel;
        if (use_proxy_) {
            stream = std::make_unique<socket_stream>(s.get());
            tunnel = std::make_unique<http>(*stream, target_, *proxy_address_, *proxy_credentials_, log_description());
        }
        // Nothing above has touched the members, so a throw there leaves socket_ null and the next
        // call starts over.
        tunnel_.reset();
        tunnel_stream_ = std::move(stream);
        tunnel_ = std::move(tunnel);
        socket_ = std::move(s);
    }
    if (use_proxy_ && !tunnel_established_) {
        // A tunnel that becomes ready in process() is noticed one call later, which is why
        // has_work_now() also asks is_ready().
        if (!tunnel_->is_ready()) {
            tunnel_->process();
        } else {
            ilog(L"Connection established through proxy, now deleting unneeded objects\n", SSLC_SOURCE);
            tunnel_established_ = true;
            tunnel_.reset();
            tunnel_stream_.reset();
            // This only sets a flag; the handshake runs from the socket's next send or recv, by
            // then through the tunnel to the target.
            socket_->use_encryption();
        }
    }
    if (!socket_) {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 1\n", SSLC_SOURCE);
        return;
    }
    socket_->process();
}

bool ssl_connection::is_connected() const {
    // The socket's own state is not enough here, as its plain connect reaches only the proxy.
    if (use_proxy_) return tunnel_established_ && socket_ && socket_->is_online();
    if (!socket_) {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 2\n", SSLC_SOURCE);
        return false;
    }
    return socket_->is_online();
}

// The pointer stays owned here and dangles after reset().
ssl::socket* ssl_connection::get_ssl_socket() const {
    if (!socket_) elog(L"ERROR: ds::ssl::socket* ds::ssl_connection::get_ssl_socket(): POINTER IS 0!!!\n", SSLC_SOURCE);
    return socket_.get();
}

void ssl_connection::reset() {
    ilog(L"ds::ssl_connection::reset() called\n", SSLC_SOURCE);
    if (socket_) {
        try {
            socket_->disconnect();
        } catch (...) {
            // the link is dropped either way
        }
    } else {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 4\n", SSLC_SOURCE);
    }
    // Left true, the next process() would skip the new tunnel and leave its socket, created plain,
    // unencrypted.
    tunnel_established_ = false;
    tunnel_.reset();
    tunnel_stream_.reset();
    socket_.reset();
}

} // namespace ds
