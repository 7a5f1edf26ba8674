#pragma once
// A TLS client session over a connect BIO, driven without blocking: the handshake in steps, the
// peer certificate's digests for pinning, reads and writes that report "not yet" as 0 and a
// closed or broken link as ds::socket_disconnect.
#include "foundation/logging.hpp"
#include "connection/exceptions.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace ds::ssl {

class bio;

// OpenSSL once per process; natively also SIGPIPE ignored, so that writing to a closed link is
// an error and does not end the process. Its tables are released at process exit.
void library_startup();

// The protocol versions, as OpenSSL numbers them.
enum tls_version : std::int32_t { tls1_0 = 0x0301, tls1_1 = 0x0302, tls1_2 = 0x0303, tls1_3 = 0x0304 };
std::wstring version_name(std::int32_t version);

// The OpenSSL errors queued on this thread, taken off the queue ("" when there are none).
std::wstring error_queue_text();

// Digests of the peer certificate's DER encoding.
struct certificate_fingerprints {
    std::array<unsigned char, 32> sha256{};
    std::array<unsigned char, 20> sha1{};
};
// "ab:cd:..."
std::wstring hex_text(const unsigned char* p, std::size_t n);

// Decides on the peer right after the handshake, before any application data goes out; false
// fails the handshake with ds::proto::invalid_certificate.
using certificate_check = std::function<bool(const certificate_fingerprints&)>;
// Accepts a certificate matching one of the pins: 32 bytes pin the SHA-256, 20 bytes the SHA-1.
// Any other length raises ds::exception.
certificate_check pin_check(std::vector<std::vector<unsigned char>> pins);

class ssl : protected log_source {
public:
    // Takes the BIO over (SSL_free frees it). A link from TLS 1.2 up that was made with the
    // security level lowered must still be as strong as default_security_level asks.
    ssl(SSL_CTX* context, bio& link, const std::wstring& owner, int default_security_level);
    ~ssl();
    ssl(const ssl&) = delete;
    ssl& operator=(const ssl&) = delete;

    // Before the handshake has begun: the lowest version accepted, with the security level
    // lowered to 0 only when that is below TLS 1.2 (OpenSSL refuses TLS 1.0 and 1.1 above it).
    // Without effect once the handshake has started.
    void set_minimum_version(std::int32_t version);

    // One step of the handshake; true once it is done and the check has accepted the peer.
    // Failure raises ds::socket_disconnect, a refused certificate ds::proto::invalid_certificate
    // (again on every later call).
    bool handshake(const certificate_check& check);
    bool handshake_done() const { return done_; }
    // the last handshake step could not send: it goes on once the socket takes bytes
    bool handshake_wants_write() const { return handshake_wants_write_; }

    // bytes read, 0 when nothing is there yet
    int read(void* buffer, int size);
    // bytes taken, 0 when OpenSSL wants the call repeated (with the same buffer, at least as long)
    int write(const void* data, int size);

    // decrypted bytes held, or received bytes not yet processed: readable without the socket
    bool has_pending() const;
    // the direction the last call was waiting for, when it was the other one
    bool read_wants_write() const { return read_wants_write_; }
    bool write_wants_read() const { return write_wants_read_; }

    // SHA-1 of the peer certificate against the expected 20 bytes; never raises, answers false
    bool check_certificate(const unsigned char* expected);
    const std::optional<certificate_fingerprints>& peer_fingerprints() const { return fingerprints_; }
    std::int32_t version() const;

    // a close_notify when the link is healthy; no waiting for the answer
    void shutdown();

private:
    // Returns 0 when the call is to be repeated; raises otherwise.
    int check_read_write_result(int r, bool reading);
    // the weakness found, or "" when cipher, key exchange and certificate key are strong enough
    std::wstring weakness(X509* cert) const;
    std::wstring failure_text(const wchar_t* what, int r, int e);

    SSL* ssl_ = nullptr;
    int default_level_;
    bool done_ = false;
    bool broken_ = false;
    bool rejected_ = false;
    std::wstring rejected_weak_;
    bool handshake_wants_write_ = false;
    bool read_wants_write_ = false;
    bool write_wants_read_ = false;
    bool write_pending_ = false;
    // the buffer of the last write, for the retry warnings
    const void* last_data_ = nullptr;
    int last_size_ = 0;
    std::optional<certificate_fingerprints> fingerprints_;
};

} // namespace ds::ssl
