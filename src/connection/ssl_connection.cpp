#include "connection/ssl_connection.hpp"

#include "foundation/strings.hpp"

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
    ilog(L"Created ssl_connection object\n" + address_lines(), __FILE__, __func__, __LINE__);
}

ssl_connection::~ssl_connection() {
    ilog(L"Destroyed ssl_connection object\n" + address_lines(), __FILE__, __func__, __LINE__);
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
        ilog(L"ds::ssl_connection::process(): Creating new socket\n", __FILE__, __func__, __LINE__);
        auto s = std::make_unique<ssl::socket>(use_proxy_ ? *proxy_address_ : connect_address_, !use_proxy_,
                                               log_description(), minimum_);
        s->set_certificate_check(check_);
        socket_ = std::move(s);
        if (use_proxy_) {
            tunnel_.reset();
            tunnel_stream_ = std::make_unique<socket_stream>(socket_.get());
            tunnel_ = std::make_unique<http>(*tunnel_stream_, target_, *proxy_address_, *proxy_credentials_,
                                             log_description());
        }
    }
    if (use_proxy_ && !tunnel_established_) {
        if (!tunnel_->is_ready()) {
            tunnel_->process();
        } else {
            ilog(L"Connection established through proxy, now deleting unneeded objects\n", __FILE__, __func__, __LINE__);
            tunnel_established_ = true;
            tunnel_.reset();
            tunnel_stream_.reset();
            socket_->use_encryption();
        }
    }
    if (!socket_) {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 1\n", __FILE__, __func__, __LINE__);
        return;
    }
    socket_->process();
}

bool ssl_connection::is_connected() const {
    if (use_proxy_) return tunnel_established_ && socket_ && socket_->is_online();
    if (!socket_) {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 2\n", __FILE__, __func__, __LINE__);
        return false;
    }
    return socket_->is_online();
}

ssl::socket* ssl_connection::get_ssl_socket() const {
    if (!socket_) elog(L"ERROR: ds::ssl::socket* ds::ssl_connection::get_ssl_socket(): POINTER IS 0!!!\n", __FILE__, __func__, __LINE__);
    return socket_.get();
}

void ssl_connection::reset() {
    ilog(L"ds::ssl_connection::reset() called\n", __FILE__, __func__, __LINE__);
    if (socket_) {
        try {
            socket_->disconnect();
        } catch (...) {
            // the link is dropped either way
        }
    } else {
        elog(L"ds::ssl_connection::process(): Ptr is zero at pos 4\n", __FILE__, __func__, __LINE__);
    }
    tunnel_established_ = false;
    tunnel_.reset();
    tunnel_stream_.reset();
    socket_.reset();
}

} // namespace ds
