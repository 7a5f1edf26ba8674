/*
 * Moves bytes over loopback TCP, plain or through OpenSSL, and cuts the waits of accept,
 * handshake, read and write into short selects so that a deadline or the stop flag ends them.
 * listener::accept fills a tcp_socket, which owns the handle; transport::plain or tls_accept takes
 * it over and makes it non-blocking. read_exact and wait_closed loop over read_some, which, like
 * write_all and the handshake, tries the operation first and calls wait_ready when it would block.
 * These calls answer with io values or an error text, while failures in setting up identities and
 * sockets throw std::runtime_error.
 */
#include "peer/peer_socket.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace peer {

namespace {

#ifdef _WIN32
using os_socket = SOCKET;
os_socket os(std::uint64_t h) { return static_cast<SOCKET>(h); }
int last_error() { return WSAGetLastError(); }
// An interrupted call counts as one that would block: the loops wait and try again instead of
// failing.
bool would_block(int e) { return e == WSAEWOULDBLOCK || e == WSAEINPROGRESS || e == WSAEINTR; }
bool is_reset(int e) { return e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAESHUTDOWN; }
constexpr int send_flags = 0;
#else
using os_socket = int;
os_socket os(std::uint64_t h) { return static_cast<int>(h); }
int last_error() { return errno; }
bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EINPROGRESS; }
// These errors mean the other side is gone, and the transport reports them as io::closed rather
// than io::failed. EPIPE is what a write gets once the connection is shut.
bool is_reset(int e) { return e == ECONNRESET || e == EPIPE || e == ECONNABORTED; }
// Makes send answer EPIPE instead of raising SIGPIPE. Writes made inside OpenSSL do not use this
// flag; for them socket_startup ignores the signal.
constexpr int send_flags = MSG_NOSIGNAL;
#endif

// Every socket of the peers stays in this process: a program the test starts later would
// otherwise inherit it and hold the link open after the peer closes or resets it.
std::uint64_t from_os(os_socket s) {
#ifdef _WIN32
    if (s == INVALID_SOCKET) return tcp_socket::none;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return static_cast<std::uint64_t>(s);
#else
    if (s < 0) return tcp_socket::none;
    fcntl(s, F_SETFD, FD_CLOEXEC);
    return static_cast<std::uint64_t>(s);
#endif
}

void set_non_blocking(std::uint64_t h) {
#ifdef _WIN32
    u_long on = 1;
    ioctlsocket(os(h), FIONBIO, &on);
#else
    // The flags are read first and written back with one bit added, so the others stay as they
    // were.
    const int flags = fcntl(os(h), F_GETFL, 0);
    fcntl(os(h), F_SETFL, flags | O_NONBLOCK);
#endif
}

std::string socket_error(const char* what, int e) { return std::string(what) + " failed, error " + std::to_string(e); }

// Empties OpenSSL's error queue for this thread, oldest entry first, so one message carries all
// the queued reasons. Callers that have no SSL_get_error code pass 0.
std::string ssl_error_text(const char* what, int code) {
    std::string s = std::string(what) + " failed (SSL error " + std::to_string(code);
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        s += ", ";
        s += buf;
    }
    return s + ")";
}

// Short slices, so that a raised stop flag ends any wait within a few tens of milliseconds.
constexpr milliseconds slice{20};

// Stop is looked at before the deadline, so when both apply the answer is stopped. With a deadline
// already past it returns timeout without a select, even if the socket is ready; the transport's
// loops try their operation first, but accept comes here first.
io wait_ready(std::uint64_t h, bool for_write, steady::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (stop) return io::stopped;
        const auto now = steady::now();
        if (now >= deadline) return io::timeout;
        // With 50 ms left the rounds last about 20, 20 and 10 ms. A slice is far below a second,
        // so tv_usec alone can hold it.
        const auto left = std::min<steady::duration>(deadline - now, slice);
        timeval tv{};
        tv.tv_usec = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count());
        // select overwrites the set and may change the timeout, so both are built anew each round.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(os(h), &set);
        const int n = select(static_cast<int>(os(h)) + 1, for_write ? nullptr : &set, for_write ? &set : nullptr,
                             nullptr, &tv);
        // Ready also covers an end of stream or a pending socket error; the caller's next
        // operation finds out which it is.
        if (n > 0) return io::ok;
        // A slice that ran out (0) or an interrupted select goes round again, where stop and the
        // deadline are checked.
        if (n < 0 && !would_block(last_error())) return io::failed;
    }
}

} // namespace

std::vector<std::uint64_t> readable_sockets(const std::vector<std::uint64_t>& sockets, milliseconds most) {
    std::vector<std::uint64_t> ready;
    fd_set set;
    FD_ZERO(&set);
    os_socket highest = 0;
    std::size_t watched = 0;
    for (std::uint64_t h : sockets) {
        if (h == tcp_socket::none) continue;
#ifdef _WIN32
        // On Windows an fd_set is a counted array, so the number of sockets is the limit and not
        // their values.
        const bool fits = watched < FD_SETSIZE;
#else
        // Here an fd_set is a bitmap indexed by descriptor, so the value is the limit: with an
        // FD_SETSIZE of 1024, descriptor 1023 fits and 1024 does not, however few are watched.
        const bool fits = os(h) < FD_SETSIZE;
#endif
        // one the set cannot hold is said to be ready: its own read then waits for it
        if (!fits) {
            ready.push_back(h);
            continue;
        }
        FD_SET(os(h), &set);
        highest = std::max(highest, os(h));
        ++watched;
    }
    if (!ready.empty()) return ready;
    // Sleeping keeps a caller that polls in a loop from spinning when it has no open socket.
    // Winsock's select would also fail at once on empty sets.
    if (watched == 0) {
        std::this_thread::sleep_for(most);
        return ready;
    }
    timeval tv{};
    // Split because tv_usec should stay below a million: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = static_cast<long>(most.count() / 1000);
    tv.tv_usec = static_cast<long>(most.count() % 1000 * 1000);
    // A timeout and a failed select look the same to the caller: an empty list.
    if (select(static_cast<int>(highest) + 1, &set, nullptr, nullptr, &tv) <= 0) return ready;
    // select has left only the readable sockets in the set. The result keeps the order of the
    // input, and a handle given twice comes back twice.
    for (std::uint64_t h : sockets)
        if (h != tcp_socket::none && FD_ISSET(os(h), &set)) ready.push_back(h);
    return ready;
}

void socket_startup() {
    static std::once_flag once;
    // Both the listener and the identities call this, from whichever thread comes first; call_once
    // makes the later ones wait until the setup is complete.
    std::call_once(once, [] {
#ifdef _WIN32
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
#else
        std::signal(SIGPIPE, SIG_IGN);
#endif
        OPENSSL_init_ssl(0, nullptr);
    });
}

const char* io_name(io r) {
    switch (r) {
    case io::ok: return "ok";
    case io::timeout: return "timeout";
    case io::closed: return "closed by the other side";
    case io::stopped: return "peer stopped";
    case io::failed: return "failed";
    }
    return "?";
}

tcp_socket& tcp_socket::operator=(tcp_socket&& o) noexcept {
    // Without the self check, a move onto itself would close the very handle it is meant to keep.
    if (this != &o) {
        close();
        handle_ = o.release();
    }
    return *this;
}

void tcp_socket::close() {
    if (!valid()) return;
#ifdef _WIN32
    closesocket(os(handle_));
#else
    ::close(os(handle_));
#endif
    // Forgetting the handle makes a second close do nothing. Otherwise it could close an unrelated
    // socket that has been given the same number since.
    handle_ = none;
}

void tcp_socket::set_linger_reset() {
    if (!valid()) return;
    linger l{};
    // Linger switched on with a time of zero makes close drop unsent data and send a reset.
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(os(handle_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

// ---- TLS identity ----

tls_identity::tls_identity(X509* cert, EVP_PKEY* key) : cert_(cert), key_(key) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_) throw std::runtime_error(ssl_error_text("SSL_CTX_new", 0));
    // the client may speak an old protocol; the peer takes whatever it offers
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_cipher_list(ctx_, "ALL:@SECLEVEL=0");
    // A client that ends the TCP stream without close_notify is then reported as
    // SSL_ERROR_ZERO_RETURN, which read_some turns into closed, instead of as a protocol error.
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let SSL_write return once some of the data is out, which write_all counts as
    // progress. The second mode lifts OpenSSL's demand that a retry use the same buffer address.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
        // The destructor does not run when a constructor throws, so all three objects are freed
        // here. The text is taken first, while the error queue still holds the reason.
        const std::string e = ssl_error_text("SSL_CTX_use_certificate", 0);
        SSL_CTX_free(ctx_);
        X509_free(cert_);
        EVP_PKEY_free(key_);
        throw std::runtime_error(e);
    }
}

tls_identity::~tls_identity() {
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

std::shared_ptr<tls_identity> tls_identity::generate(const std::string& common_name, unsigned key_bits) {
    socket_startup();
    static std::atomic<long> serial{1};
    EVP_PKEY* key = EVP_RSA_gen(key_bits);
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(cert, 2);
        // The counter gives certificates made in one process different serial numbers, even when
        // they share a name and so an issuer. It is atomic because several threads may generate at
        // once.
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
        // This points into the certificate, which keeps ownership; adding the entry below edits
        // the certificate itself.
        X509_NAME* name = X509_get_subject_name(cert);
        // The order matters: the subject must be filled before it is copied as issuer, and signing
        // comes last because the signature covers the other fields. X509_sign returns the
        // signature's length, 256 for a 2048-bit key, hence the test for more than zero.
        ok = X509_set_pubkey(cert, key) == 1 &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1 &&
             X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (!ok) {
        const std::string e = ssl_error_text("generating a certificate", 0);
        // Either pointer may be null here; both free functions accept that.
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error(e);
    }
    // The constructor is private, so std::make_shared could not call it. The new object takes over
    // cert and key.
    return std::shared_ptr<tls_identity>(new tls_identity(cert, key));
}

std::shared_ptr<tls_identity> tls_identity::from_pem(const std::string& certificate_pem, const std::string& key_pem) {
    socket_startup();
    // The BIO reads the string in place without copying it, so the string has to outlive the BIO;
    // both are done with before the function returns.
    BIO* cb = BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size()));
    BIO* kb = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    X509* cert = cb ? PEM_read_bio_X509(cb, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = kb ? PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(cb);
    BIO_free(kb);
    if (!cert || !key) {
        const std::string e = ssl_error_text("reading PEM", 0);
        X509_free(cert);
        EVP_PKEY_free(key);
        throw std::runtime_error(e);
    }
    return std::shared_ptr<tls_identity>(new tls_identity(cert, key));
}

namespace {

bytes fingerprint(X509* cert, const EVP_MD* md) {
    // The buffer starts at the largest digest size and is cut to the real one: 20 bytes for SHA-1,
    // 32 for SHA-256.
    bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (X509_digest(cert, md, out.data(), &n) != 1) throw std::runtime_error("X509_digest failed");
    out.resize(n);
    return out;
}

std::string drain(BIO* b) {
    char* p = nullptr;
    const long n = BIO_get_mem_data(b, &p);
    // p points into the BIO's own memory, so the text is copied out before the BIO is freed.
    std::string s(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
}

} // namespace

bytes tls_identity::sha1_fingerprint() const { return fingerprint(cert_, EVP_sha1()); }
bytes tls_identity::sha256_fingerprint() const { return fingerprint(cert_, EVP_sha256()); }

std::string tls_identity::certificate_pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert_);
    return drain(b);
}

std::string tls_identity::key_pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    // With no cipher given the key is written unencrypted, so from_pem can read it back without a
    // password.
    PEM_write_bio_PrivateKey(b, key_, nullptr, nullptr, 0, nullptr, nullptr);
    return drain(b);
}

// ---- listener and connect ----

listener::listener() {
    // Must come before the first socket call: Winsock refuses to work until WSAStartup has run.
    socket_startup();
    sock_ = tcp_socket(from_os(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!sock_.valid()) throw std::runtime_error(socket_error("socket", last_error()));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    // If this or a later step throws, sock_ is already a complete member and its destructor closes
    // the socket.
    if (bind(os(sock_.handle()), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        listen(os(sock_.handle()), 8) != 0)
        throw std::runtime_error(socket_error("bind/listen", last_error()));
#ifdef _WIN32
    int len = sizeof a;
#else
    socklen_t len = sizeof a;
#endif
    // Overwrites a with the address actually bound; that is the only way to learn the port the
    // system picked for port 0.
    if (getsockname(os(sock_.handle()), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(socket_error("getsockname", last_error()));
    port_ = ntohs(a.sin_port);
    // A client can vanish between select and accept. On a blocking socket accept would then hang
    // past the deadline; this way it says it would block and the loop waits again.
    set_non_blocking(sock_.handle());
}

io listener::accept(tcp_socket& out, steady::time_point deadline, const std::atomic<bool>& stop) {
    for (;;) {
        if (!sock_.valid()) return io::failed;
        const io r = wait_ready(sock_.handle(), false, deadline, stop);
        if (r != io::ok) return r;
        const std::uint64_t h = from_os(::accept(os(sock_.handle()), nullptr, nullptr));
        if (h != tcp_socket::none) {
            // The assignment closes whatever socket out held before.
            out = tcp_socket(h);
            // the peers answer in small packets; no waiting for more
            const int one = 1;
            setsockopt(os(h), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            return io::ok;
        }
        if (!would_block(last_error())) return io::failed;
    }
}

tcp_socket connect_loopback(std::uint16_t port) {
    socket_startup();
    tcp_socket s(from_os(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
    if (!s.valid()) throw std::runtime_error(socket_error("socket", last_error()));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The system completes the connection through the listen backlog, so this can succeed before
    // the peer has called accept, and a test may connect and start the accept afterwards on one
    // thread.
    if (::connect(os(s.handle()), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(socket_error("connect", last_error()));
#ifdef _WIN32
    // Winsock takes these timeouts as a count of milliseconds, the other systems as a timeval.
    const DWORD t = 5000;
#else
    timeval t{};
    t.tv_sec = 5;
#endif
    setsockopt(os(s.handle()), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    setsockopt(os(s.handle()), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
    return s;
}

// ---- transport ----

std::unique_ptr<transport> transport::plain(tcp_socket s) {
    set_non_blocking(s.handle());
    return std::unique_ptr<transport>(new transport(std::move(s)));
}

std::unique_ptr<transport> transport::tls_accept(tcp_socket s, SSL_CTX* ctx, steady::time_point deadline,
                                                 const std::atomic<bool>& stop, std::string& error) {
    set_non_blocking(s.handle());
    // From here t owns the socket, and soon the SSL object too, so each early return below
    // releases both through the destructor.
    std::unique_ptr<transport> t(new transport(std::move(s)));
    ERR_clear_error();
    t->ssl_ = SSL_new(ctx);
    // SSL_set_fd does not pass ownership of the handle: SSL_free leaves it open and tcp_socket
    // closes it.
    if (!t->ssl_ || SSL_set_fd(t->ssl_, static_cast<int>(t->sock_.handle())) != 1) {
        error = ssl_error_text("SSL_new", 0);
        return nullptr;
    }
    SSL_set_accept_state(t->ssl_);
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier
        // call would turn a plain "want read" into a failure. The loops in read_some and write_all
        // clear it for the same reason.
        ERR_clear_error();
        const int r = SSL_accept(t->ssl_);
        if (r == 1) return t;
        const int e = SSL_get_error(t->ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            error = ssl_error_text("SSL_accept", e);
            return nullptr;
        }
        // OpenSSL says which direction it is waiting for. The deadline covers the whole handshake,
        // not each step, so a client that sends slowly cannot stretch it.
        const io w = wait_ready(t->sock_.handle(), e == SSL_ERROR_WANT_WRITE, deadline, stop);
        if (w != io::ok) {
            error = std::string("TLS handshake: ") + io_name(w);
            return nullptr;
        }
    }
}

transport::~transport() { close(true); }

void transport::close(bool graceful) {
    // Makes a repeated close harmless, such as the destructor's after an explicit close or reset.
    if (!sock_.valid()) return;
    if (ssl_) {
        if (graceful) SSL_shutdown(ssl_); // one call: close_notify out, no waiting for the answer
        // The SSL object goes before the socket it writes to. Without the shutdown call, SSL_free
        // sends nothing, so a hard close leaves out close_notify.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (graceful) {
        // FIN first, then take what is already waiting: unread bytes at close would send a reset
#ifdef _WIN32
        shutdown(os(sock_.handle()), SD_SEND);
#else
        shutdown(os(sock_.handle()), SHUT_WR);
#endif
        char buf[4096];
        // The socket is non-blocking, so this stops as soon as nothing is waiting. The bound of 64
        // rounds, at most 262144 bytes, keeps a client that goes on sending from holding up the
        // close.
        for (int i = 0; i < 64 && ::recv(os(sock_.handle()), buf, sizeof buf, 0) > 0; ++i) {
        }
    } else {
        sock_.set_linger_reset();
    }
    sock_.close();
}

// select sees only the socket. If a 100-byte record has arrived and 4 bytes were read, the other
// 96 sit in OpenSSL and the socket may look idle, so a wait over many links has to ask here as
// well.
bool transport::buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

io transport::read_some(std::uint8_t* p, std::size_t n, std::size_t& got, steady::time_point deadline,
                        const std::atomic<bool>& stop, std::string& error) {
    got = 0;
    for (;;) {
        if (!sock_.valid()) return io::closed;
        // Checked before the read, so once stop is raised even data that has already arrived is
        // left alone.
        if (stop) return io::stopped;
        bool want_write = false;
        if (ssl_) {
            ERR_clear_error();
            // OpenSSL takes an int length, so one read is capped at 1 MiB; read_exact comes back
            // for the rest.
            const int r = SSL_read(ssl_, p, static_cast<int>(std::min<std::size_t>(n, 1 << 20)));
            if (r > 0) {
                got = static_cast<std::size_t>(r);
                return io::ok;
            }
            const int e = SSL_get_error(ssl_, r);
            // The client sent close_notify, the orderly end of a TLS stream.
            if (e == SSL_ERROR_ZERO_RETURN) return io::closed;
            if (e == SSL_ERROR_SYSCALL) {
                const int se = last_error();
                // An end of stream or a reset without close_notify also counts as closed, so
                // scripts see the same answer over TLS as over plain TCP. Other socket errors are
                // failures with a text.
                if (r == 0 || se == 0 || is_reset(se)) return io::closed;
                error = socket_error("SSL_read", se);
                return io::failed;
            }
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                error = ssl_error_text("SSL_read", e);
                return io::failed;
            }
            // TLS may have to send protocol data before it can go on reading, so the wait follows
            // what OpenSSL asks for, not the direction of the call.
            want_write = e == SSL_ERROR_WANT_WRITE;
        } else {
            const auto r = ::recv(os(sock_.handle()), reinterpret_cast<char*>(p),
                                  static_cast<int>(std::min<std::size_t>(n, 1 << 20)), 0);
            if (r > 0) {
                got = static_cast<std::size_t>(r);
                return io::ok;
            }
            if (r == 0) return io::closed;
            const int e = last_error();
            if (is_reset(e)) return io::closed;
            if (!would_block(e)) {
                error = socket_error("recv", e);
                return io::failed;
            }
        }
        // Waiting comes after the attempt, not before: bytes already held by OpenSSL would not
        // make the socket readable, and a select first could time out on them.
        const io w = wait_ready(sock_.handle(), want_write, deadline, stop);
        if (w != io::ok) return w;
    }
}

io transport::read_exact(std::uint8_t* p, std::size_t n, steady::time_point deadline, const std::atomic<bool>& stop,
                         std::string& error) {
    std::size_t done = 0;
    // One deadline bounds the whole loop: for n = 10, reads of 4 and then 6 bytes share it. n = 0
    // is ok at once without touching the socket.
    while (done < n) {
        std::size_t got = 0;
        const io r = read_some(p + done, n - done, got, deadline, stop, error);
        // Bytes taken before the failure stay in p but are not counted for the caller, so the
        // stream cannot be picked up again at a message boundary after a partial read.
        if (r != io::ok) return r;
        done += got;
    }
    return io::ok;
}

io transport::write_all(const std::uint8_t* p, std::size_t n, steady::time_point deadline,
                        const std::atomic<bool>& stop, std::string& error) {
    std::size_t done = 0;
    while (done < n) {
        if (!sock_.valid()) return io::closed;
        if (stop) return io::stopped;
        // 2.5 MiB go out as chunks of at most 1 MiB, 1 MiB and 0.5 MiB; a short write only moves
        // done forward by what was taken.
        const int chunk = static_cast<int>(std::min<std::size_t>(n - done, 1 << 20));
        bool want_read = false;
        if (ssl_) {
            ERR_clear_error();
            const int r = SSL_write(ssl_, p + done, chunk);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            // done has not moved, so the next round repeats SSL_write with the same bytes and
            // length, as OpenSSL requires after a want-read or want-write.
            const int e = SSL_get_error(ssl_, r);
            if (e == SSL_ERROR_ZERO_RETURN) return io::closed;
            if (e == SSL_ERROR_SYSCALL) {
                const int se = last_error();
                if (se == 0 || is_reset(se)) return io::closed;
                error = socket_error("SSL_write", se);
                return io::failed;
            }
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                error = ssl_error_text("SSL_write", e);
                return io::failed;
            }
            want_read = e == SSL_ERROR_WANT_READ;
        } else {
            const auto r = ::send(os(sock_.handle()), reinterpret_cast<const char*>(p + done), chunk, send_flags);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            const int e = last_error();
            if (is_reset(e)) return io::closed;
            if (!would_block(e)) {
                error = socket_error("send", e);
                return io::failed;
            }
        }
        // Normally this waits until the socket can be written; it waits for input when TLS must
        // first read something from the client.
        const io w = wait_ready(sock_.handle(), !want_read, deadline, stop);
        if (w != io::ok) return w;
    }
    return io::ok;
}

io transport::wait_closed(steady::time_point deadline, const std::atomic<bool>& stop, std::string& error) {
    std::uint8_t buf[4096];
    for (;;) {
        std::size_t got = 0;
        const io r = read_some(buf, sizeof buf, got, deadline, stop, error);
        // ok only means that more data was thrown away, so the loop ends with one of the other
        // values; closed is the one link::wait_closed takes as success.
        if (r != io::ok) return r;
    }
}

} // namespace peer
