#include "connection/ssl_socket.hpp"

#include "connection/socket_platform.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <iostream>

namespace ds::ssl {

namespace {

std::wstring flag(bool b) { return b ? L"1" : L"0"; }

void apply_minimum(SSL_CTX* ctx, tls_version minimum, int default_level) {
    SSL_CTX_set_min_proto_version(ctx, minimum);
    // OpenSSL 3.0 refuses TLS 1.0 and 1.1 above level 0; from TLS 1.2 on the default stays
    SSL_CTX_set_security_level(ctx, minimum < tls1_2 ? 0 : default_level);
}

} // namespace

socket::socket(const server_address& address, bool encrypted, const std::wstring& name, tls_version minimum)
    : ds::socket(name + L" (ssl_sock)"), minimum_(minimum), encrypted_(encrypted) {
    library_startup();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) throw ds::exception(L"SSL_CTX_new() failed!");
    default_security_level_ = SSL_CTX_get_security_level(ctx_);
    // the server is known by its pinned fingerprint, not by a chain of authorities
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // the send buffer keeps its address; should it ever have to grow, a repeated write still holds
    SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // records are read several at a time (one system call, not two per record); what is read
    // ahead is held inside OpenSSL, which wait() accounts for
    SSL_CTX_set_read_ahead(ctx_, 1);
    SSL_CTX_set_default_read_buffer_len(ctx_, 65536);
    apply_minimum(ctx_, minimum_, default_security_level_);
    ilog(L"ssl::socket::socket: Created new object (Encrypted? : " + flag(encrypted_) + L" Dest: " +
         to_wide(address.host) + L":" + std::to_wstring(address.port) + L"\n");
    if (!address.host.empty()) {
        try {
            connect(address);
        } catch (...) {
            release();
            SSL_CTX_free(ctx_);
            throw;
        }
    }
}

socket::~socket() {
    release();
    SSL_CTX_free(ctx_);
}

void socket::set_minimum_version(tls_version minimum) {
    minimum_ = minimum;
    apply_minimum(ctx_, minimum_, default_security_level_);
    if (ssl_) ssl_->set_minimum_version(minimum_);
}

std::wstring socket::destination() const {
    return to_wide(host_) + L":" + std::to_wstring(port_) + L" (encrypted = " + flag(encrypted_) + L")\n";
}

// the BIO makes the operating-system socket
void socket::create() {}

void socket::start_connect(const std::string& host, std::uint16_t port) {
    host_ = host;
    port_ = port;
    ilog(L"Open ssl socket to " + destination());
    release();
    bio_ = std::make_unique<bio>(host, port, name());
    ssl_ = std::make_unique<ssl>(ctx_, *bio_, name(), default_security_level_);
}

bool socket::connect_done() {
    if (!bio_) throw socket_exception(L"ssl::socket::connect_done() called but socket is not open!");
    if (!bio_->connect_step()) return false;
    // online only once the server has been checked: nothing queued can leave before
    return !encrypted_ || ssl_->handshake(check_);
}

bool socket::wait(std::int32_t direction, std::uint32_t ms) {
    if (!bio_) throw socket_exception(L"ssl::socket::wait() called but socket is not open!");
    if (bio_->in_memory()) return true; // the calls themselves answer "not yet"
    const native_socket s = bio_->fd();
    if (s == invalid_native_socket) throw socket_exception(L"BIO_get_fd() failed!");
    std::int32_t d = direction;
    if (encrypted_) {
        // a handshake after the plain phase is stepped by send and recv, which never block
        if (!ssl_->handshake_done()) return true;
        if (direction == wait_read) {
            if (ssl_->has_pending()) return true;
            if (ssl_->read_wants_write()) d = wait_write;
        } else if (ssl_->write_wants_read()) {
            d = wait_read;
        }
    }
    return select_wait(s, d, ms);
}

bool socket::waits_to_write() const {
    if (!bio_ || bio_->in_memory()) return false;
    if (!bio_->connected()) return state() == connecting;
    if (!encrypted_ || !ssl_) return false;
    return ssl_->handshake_done() ? ssl_->read_wants_write() : ssl_->handshake_wants_write();
}

std::uint32_t socket::send(const void* data, std::uint32_t count) {
    try {
        if (!bio_) throw socket_exception(L"ssl::socket::send() called but socket is not open!");
        const int n = static_cast<int>(std::min<std::uint32_t>(count, INT_MAX));
        if (encrypted_) {
            if (!ssl_->handshake(check_)) return 0;
            return static_cast<std::uint32_t>(ssl_->write(data, n));
        }
        ERR_clear_error();
        const int r = bio_->write(data, n);
        if (r > 0) return static_cast<std::uint32_t>(r);
        if (bio_->should_retry()) return 0;
        throw socket_disconnect(L"ssl: plain write failed: " + net::error_text(net::last_error()));
    } catch (...) {
        std::wcerr << L"CATCHED SOMETHING in ds::ssl::socket::write --> throw\n";
        throw;
    }
}

std::uint32_t socket::recv(void* buffer, std::uint32_t size) {
    try {
        if (!bio_) throw socket_exception(L"ssl::socket::recv() called but socket is not open!");
        const int n = static_cast<int>(std::min<std::uint32_t>(size, INT_MAX));
        if (encrypted_) {
            if (!ssl_->handshake(check_)) return 0;
            return static_cast<std::uint32_t>(ssl_->read(buffer, n));
        }
        ERR_clear_error();
        const int r = bio_->read(buffer, n);
        if (r > 0) return static_cast<std::uint32_t>(r);
        if (bio_->should_retry()) return 0;
        if (r == 0) throw socket_disconnect(L"ssl: disconnected!");
        throw socket_disconnect(L"ssl: plain read failed: " + net::error_text(net::last_error()));
    } catch (...) {
        elog(L"CATCHED SOMETHING in ds::ssl::socket::read --> throw!\n");
        throw;
    }
}

void socket::close() {
    ilog(L"Closing ssl socket to " + destination());
    release();
}

void socket::release() {
    if (ssl_) ssl_->shutdown();
    ssl_.reset(); // frees the BIO with the session
    bio_.reset();
}

void socket::use_encryption() {
    ilog(L"--> use encryption called\n");
    encrypted_ = true;
}

bool socket::check_certificate(const unsigned char* expected) {
    if (!ssl_) throw ds::exception(L"ssl::socket::check_certificate() called but socket is not open!");
    return ssl_->check_certificate(expected);
}

std::optional<certificate_fingerprints> socket::peer_fingerprints() const {
    if (!ssl_) return std::nullopt;
    return ssl_->peer_fingerprints();
}

} // namespace ds::ssl
