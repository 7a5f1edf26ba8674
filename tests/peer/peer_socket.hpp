#pragma once
// Loopback sockets for the test peers: a listener on 127.0.0.1 (port 0, the chosen port readable),
// accepted links in plain TCP or TLS, and a connecting socket for tests that play the client.
// Every wait is bounded by a deadline and gives up early when the stop flag is raised.
#include "peer/wire.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct ssl_st SSL;

namespace peer {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// WSAStartup once (Windows); SIGPIPE ignored (elsewhere), so that writing to a closed link fails
// with an error instead of ending the test.
void socket_startup();

// A socket handle as a 64-bit value: an int natively, a SOCKET on Windows.
class tcp_socket {
public:
    static constexpr std::uint64_t none = ~std::uint64_t(0);
    tcp_socket() = default;
    explicit tcp_socket(std::uint64_t handle) : handle_(handle) {}
    tcp_socket(tcp_socket&& o) noexcept : handle_(o.release()) {}
    tcp_socket& operator=(tcp_socket&& o) noexcept;
    tcp_socket(const tcp_socket&) = delete;
    tcp_socket& operator=(const tcp_socket&) = delete;
    ~tcp_socket() { close(); }

    bool valid() const { return handle_ != none; }
    std::uint64_t handle() const { return handle_; }
    std::uint64_t release() {
        const std::uint64_t h = handle_;
        handle_ = none;
        return h;
    }
    void close();
    // the next close sends a reset instead of a FIN
    void set_linger_reset();

private:
    std::uint64_t handle_ = none;
};

enum class io { ok, timeout, closed, stopped, failed };
const char* io_name(io r);

// One wait for many sockets: those of them that can be read (or accepted from) within the time,
// none after it. A server that serves many links waits so instead of trying each in turn.
std::vector<std::uint64_t> readable_sockets(const std::vector<std::uint64_t>& sockets, milliseconds most);

// A certificate and its key, made in memory or taken from PEM.
class tls_identity {
public:
    // self-signed, RSA (2048 bits unless a weak key is wanted), SHA-256 signature, valid from an
    // hour ago for a year
    static std::shared_ptr<tls_identity> generate(const std::string& common_name = "peer.test", unsigned key_bits = 2048);
    static std::shared_ptr<tls_identity> from_pem(const std::string& certificate_pem, const std::string& key_pem);
    ~tls_identity();
    tls_identity(const tls_identity&) = delete;
    tls_identity& operator=(const tls_identity&) = delete;

    // digests of the DER certificate, as a client compares them
    bytes sha1_fingerprint() const;
    bytes sha256_fingerprint() const;
    std::string certificate_pem() const;
    std::string key_pem() const;
    // a server context with this identity; any protocol from TLS 1.0 up, any cipher
    SSL_CTX* context() const { return ctx_; }

private:
    tls_identity(X509* cert, EVP_PKEY* key);
    X509* cert_;
    EVP_PKEY* key_;
    SSL_CTX* ctx_ = nullptr;
};

class listener {
public:
    listener(); // throws std::runtime_error when no loopback port can be had
    std::uint16_t port() const { return port_; }
    io accept(tcp_socket& out, steady::time_point deadline, const std::atomic<bool>& stop);
    void close() { sock_.close(); }
    std::uint64_t handle() const { return sock_.handle(); }

private:
    tcp_socket sock_;
    std::uint16_t port_ = 0;
};

// A connected socket for a test that plays the client. Blocking, with 5 s send and receive
// timeouts, so that a plain OpenSSL client on it cannot hang either.
tcp_socket connect_loopback(std::uint16_t port);

// One link, plain or TLS, over a connected socket (made non-blocking).
class transport {
public:
    static std::unique_ptr<transport> plain(tcp_socket s);
    // runs the server handshake; on failure returns null and says why in error
    static std::unique_ptr<transport> tls_accept(tcp_socket s, SSL_CTX* ctx, steady::time_point deadline,
                                                 const std::atomic<bool>& stop, std::string& error);
    ~transport();
    transport(const transport&) = delete;
    transport& operator=(const transport&) = delete;

    io read_exact(std::uint8_t* p, std::size_t n, steady::time_point deadline, const std::atomic<bool>& stop,
                  std::string& error);
    io write_all(const std::uint8_t* p, std::size_t n, steady::time_point deadline, const std::atomic<bool>& stop,
                 std::string& error);
    // discards what arrives until the other side closes
    io wait_closed(steady::time_point deadline, const std::atomic<bool>& stop, std::string& error);
    // graceful: TLS close_notify (when TLS), then FIN; hard: a reset, no close_notify.
    // The destructor closes gracefully.
    void close(bool graceful);
    bool is_tls() const { return ssl_ != nullptr; }
    std::uint64_t handle() const { return sock_.handle(); }
    // bytes already taken from the socket that a read would give (TLS keeps a record's rest)
    bool buffered() const;

private:
    explicit transport(tcp_socket s) : sock_(std::move(s)) {}
    // one read of at most n bytes: ok with got > 0, or closed, timeout, stopped, failed
    io read_some(std::uint8_t* p, std::size_t n, std::size_t& got, steady::time_point deadline,
                 const std::atomic<bool>& stop, std::string& error);
    tcp_socket sock_;
    SSL* ssl_ = nullptr;
};

} // namespace peer
