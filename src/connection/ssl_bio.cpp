#include "connection/ssl_bio.hpp"

#include "connection/socket_platform.hpp"
#include "connection/ssl.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

namespace ds::ssl {

namespace {

enum class attempt { pending, settled, refused };

// Whether a connect under way has an outcome: BSD shows it as writable (SO_ERROR tells which),
// Winsock shows a refused connect in the exception set only.
attempt connect_state(native_socket s, int& error) {
#ifndef _WIN32
    if (s >= FD_SETSIZE) throw socket_exception(L"ssl::bio: socket does not fit an fd_set!");
#endif
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(net::os(s), &writable);
    FD_SET(net::os(s), &failed);
    timeval timeout = net::select_timeout(1);
    const int r = ::select(static_cast<int>(net::os(s)) + 1, nullptr, &writable, &failed, &timeout);
    if (r < 0) {
        error = net::last_error();
        if (net::would_block(error)) return attempt::pending;
        throw socket_exception(L"Select error! " + net::error_text(error));
    }
    if (r == 0) return attempt::pending;
    if (FD_ISSET(net::os(s), &writable)) return attempt::settled;
    error = 0;
    net::socklen length = sizeof error;
    ::getsockopt(net::os(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
    return attempt::refused;
}

transport_maker& installed_transport() {
    static transport_maker maker;
    return maker;
}

} // namespace

void set_transport_maker(transport_maker maker) { installed_transport() = std::move(maker); }

bio::bio(const std::string& host, std::uint16_t port, const std::wstring& owner) : log_source(owner + L" (bio)") {
    library_startup();
    if (const transport_maker& maker = installed_transport()) {
        bio_ = maker(host, port);
        if (!bio_) throw socket_BIO_cant_connect(L"The transport refused the link!");
        in_memory_ = connected_ = true;
        return;
    }
    const std::string target =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    bio_ = BIO_new_connect(target.c_str());
    if (!bio_) throw socket_exception(L"BIO_new_connect() failed!");
    // small protocol packets must not wait for Nagle; the rest is the non-blocking connect
    BIO_set_conn_mode(bio_, BIO_SOCK_NODELAY);
    BIO_ctrl(bio_, BIO_C_SET_NBIO, 1, nullptr);
    ilog(L"ssl_bio created\n");
}

bio::~bio() {
    if (owner_) BIO_vfree(bio_);
    ilog(L"ssl_bio destroyed\n");
}

bool bio::connect_step() {
    if (connected_) return true;
    // Once the first step has started the connect, OpenSSL reads SO_ERROR on the next one: ask it
    // only when the attempt has settled, or a connect still under way would count as made.
    const native_socket s = fd();
    if (s != invalid_native_socket) {
        int error = 0;
        switch (connect_state(s, error)) {
        case attempt::pending: return false;
        case attempt::settled: break;
        case attempt::refused:
            // OpenSSL would wait inside for a writable socket, which a refused one never becomes
            elog(L"BIO_do_connect() failed!\n");
            elog(L"    " + net::error_text(error) + L"\n");
            throw socket_BIO_cant_connect(L"BIO_do_connect() failed!");
        }
    }
    ERR_clear_error();
    if (BIO_ctrl(bio_, BIO_C_DO_STATE_MACHINE, 0, nullptr) == 1) {
        connected_ = true;
        return true;
    }
    if (BIO_should_retry(bio_)) return false;
    elog(L"BIO_do_connect() failed!\n");
    elog(L"    " + error_queue_text() + L"\n");
    throw socket_BIO_cant_connect(L"BIO_do_connect() failed!");
}

int bio::read(void* buffer, int size) { return BIO_read(bio_, buffer, size); }

int bio::write(const void* data, int size) { return BIO_write(bio_, data, size); }

bool bio::should_retry() const { return BIO_should_retry(bio_) != 0; }

native_socket bio::fd() const {
    int s = -1;
    if (BIO_ctrl(bio_, BIO_C_GET_FD, 0, reinterpret_cast<char*>(&s)) < 0 || s < 0) return invalid_native_socket;
    // OpenSSL keeps a SOCKET in an int, as Winsock's small handle values allow
    return static_cast<native_socket>(s);
}

void bio::dont_free_myself() {
    if (!owner_) {
        elog(L"ssl::bio::dont_free_myself already called!\n");
        throw socket_exception(L"ssl::bio::dont_free_myself already called!");
    }
    owner_ = false;
}

} // namespace ds::ssl
