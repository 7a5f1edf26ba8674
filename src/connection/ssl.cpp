/*
 * Steps a TLS client session on OpenSSL for a caller that polls. The handshake is repeated until
 * OpenSSL finishes it; then the link's strength and the caller's certificate check are settled,
 * and a refusal is remembered so that later calls raise it again. Reads and writes share one
 * result handler, which turns a want-read or want-write into 0 and other failures into a
 * disconnect exception. OpenSSL queues its errors per thread, so the queue is cleared before each
 * handshake, read, write or shutdown call; a leftover entry would otherwise be taken for that
 * call's own failure.
 */
#include "connection/ssl.hpp"

#include "connection/socket_platform.hpp"
#include "connection/ssl_bio.hpp"
#include "foundation/strings.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#ifndef _WIN32
#include <csignal>
#endif

namespace ds::ssl {

void library_startup() {
    static std::once_flag once;
    // If the initialisation throws, the flag stays unset and the next caller tries again.
    std::call_once(once, [] {
        if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
            throw ds::exception(L"OPENSSL_init_ssl() failed!");
#ifndef _WIN32
        // OpenSSL's socket BIO writes without MSG_NOSIGNAL; a handler the process set stays
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGPIPE, SIG_IGN);
#endif
    });
}

std::wstring version_name(std::int32_t version) {
    switch (version) {
    case tls1_0: return L"TLS 1.0";
    case tls1_1: return L"TLS 1.1";
    case tls1_2: return L"TLS 1.2";
    case tls1_3: return L"TLS 1.3";
    default: return L"version " + std::to_wstring(version);
    }
}

std::wstring error_queue_text() {
    std::string text;
    char buffer[256];
    // ERR_get_error removes the oldest entry and returns 0 on an empty queue, so the texts come
    // out in the order the errors were raised.
    for (unsigned long code; (code = ERR_get_error()) != 0;) {
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return to_wide(text);
}

std::wstring hex_text(const unsigned char* p, std::size_t n) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += L':';
        // High nibble first: the bytes 0x0a 0xff become "0a:ff".
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Lengths are validated here, once, so the returned check can treat each pin that is not 32 bytes
// as a SHA-1 without comparing past the 20-byte array. The pins move into the returned function,
// which therefore outlives the caller's list. An empty list accepts no certificate.
certificate_check pin_check(std::vector<std::vector<unsigned char>> pins) {
    for (const auto& pin : pins)
        if (pin.size() != 32 && pin.size() != 20)
            throw ds::exception(L"pin_check(): a pin has " + std::to_wstring(pin.size()) +
                                L" bytes; 32 (SHA-256) or 20 (SHA-1) are expected!");
    return [pins = std::move(pins)](const certificate_fingerprints& f) {
        return std::any_of(pins.begin(), pins.end(), [&](const std::vector<unsigned char>& pin) {
            return pin.size() == 32 ? std::equal(pin.begin(), pin.end(), f.sha256.begin())
                                    : std::equal(pin.begin(), pin.end(), f.sha1.begin());
        });
    };
}

namespace {

struct x509_deleter {
    void operator()(X509* x) const { X509_free(x); }
};

std::wstring error_name(int e, int r, unsigned long first_code) {
    switch (e) {
    case SSL_ERROR_SSL: return L"internal error";
    case SSL_ERROR_WANT_X509_LOOKUP: return L"want x509 lookup";
    case SSL_ERROR_SYSCALL:
        if (first_code != 0)
            return L"syscall " + to_wide((boost::format("(ERR_get_error() returned %1%)") % first_code).str());
        if (r == 0) return L"syscall (eof violated protocol)";
        if (r == -1) return L"syscall  (I/O error)";
        return L"syscall (error stack empty, but return value not 0 or -1)";
    case SSL_ERROR_ZERO_RETURN: return L"zero return";
    case SSL_ERROR_WANT_CONNECT: return L"want connect";
    default: return L"unknown";
    }
}

} // namespace

ssl::ssl(SSL_CTX* context, bio& link, const std::wstring& owner, int default_security_level)
    : log_source(owner + L" (ssl)"), default_level_(default_security_level) {
    ssl_ = SSL_new(context);
    if (!ssl_) throw ds::exception(L"SSL_new() failed!");
    // The same BIO serves both directions and SSL_set_bio takes a single reference for it. The
    // wrapper gives up its ownership straight afterwards, or the BIO would be freed twice. When
    // SSL_new fails, the throw comes before this hand-over and the BIO still belongs to the
    // wrapper.
    SSL_set_bio(ssl_, link.handle(), link.handle());
    link.dont_free_myself();
    SSL_set_connect_state(ssl_);
}

ssl::~ssl() { SSL_free(ssl_); }

void ssl::set_minimum_version(std::int32_t version) {
    if (!SSL_in_before(ssl_)) return; // the running handshake keeps its settings
    SSL_set_min_proto_version(ssl_, version);
    // A later call with TLS 1.2 or above puts the default level back, so the lowering lasts only
    // as long as the minimum asks for it.
    SSL_set_security_level(ssl_, version < tls1_2 ? 0 : default_level_);
}

// Level 0 lets TLS 1.0 and 1.1 be offered at all; it is not to weaken a link that turned out
// newer. Such a link is held to the default level's bits of security after the fact.
std::wstring ssl::weakness(X509* cert) const {
    // Nothing is left to check when OpenSSL enforced a level itself, when the default asks for
    // none, or when an old version was negotiated, which the lowered level was meant to permit.
    if (SSL_get_security_level(ssl_) != 0 || default_level_ <= 0 || SSL_version(ssl_) < tls1_2) return L"";
    static const int bits_of_level[] = {0, 80, 112, 128, 192, 256};
    // The index is the security level: level 2 asks for 112 bits, so a 128-bit cipher passes,
    // while level 4 asks for 192 and refuses it. Levels above 5 count as 5.
    const int required = bits_of_level[std::min(default_level_, 5)];
    const int cipher = SSL_CIPHER_get_bits(SSL_get_current_cipher(ssl_), nullptr);
    // -1 means that no value could be obtained, and the test below lets it pass; only a known
    // strength can fail the link.
    int exchange = -1;
    EVP_PKEY* key = nullptr;
    if (SSL_get_peer_tmp_key(ssl_, &key) == 1 && key) {
        exchange = EVP_PKEY_get_security_bits(key);
        // SSL_get_peer_tmp_key hands over a reference that must be freed, whereas X509_get0_pubkey
        // below only lends the certificate's key.
        EVP_PKEY_free(key);
    }
    const EVP_PKEY* public_key = cert ? X509_get0_pubkey(cert) : nullptr;
    const int certificate = public_key ? EVP_PKEY_get_security_bits(public_key) : -1;
    ERR_clear_error();
    if (cipher >= required && (exchange < 0 || exchange >= required) && (certificate < 0 || certificate >= required))
        return L"";
    return L"the " + to_wide(SSL_get_version(ssl_)) + L" link is weaker than security level " +
           std::to_wstring(default_level_) + L" allows (" + std::to_wstring(required) + L" bits): cipher " +
           std::to_wstring(cipher) + L", key exchange " + std::to_wstring(exchange) + L", certificate key " +
           std::to_wstring(certificate) + L" bits";
}

std::wstring ssl::failure_text(const wchar_t* what, int r, int e) {
    // The system error is read first because later calls may overwrite it. The first queued code
    // is peeked before error_queue_text empties the queue, since error_name needs it to tell a
    // queued syscall error from a bare end of file or I/O error.
    const int system_error = net::last_error();
    const unsigned long first = ERR_peek_error();
    std::wstring errors = error_queue_text();
    if (errors.empty() && e == SSL_ERROR_SYSCALL && system_error != 0) errors = net::error_text(system_error);
    return std::wstring(what) + L" failed with the following error: \"" + errors + L"\". The error code was \"" +
           error_name(e, r, first) + L"\"!\n";
}

bool ssl::handshake(const certificate_check& check) {
    // The refusals are tested before done_, which is already true by the time a peer is refused;
    // the other order would report success on the next call.
    if (rejected_) throw ds::proto::invalid_certificate();
    if (!rejected_weak_.empty()) throw socket_disconnect(L"SSL_do_handshake(): " + rejected_weak_ + L"!\n");
    if (done_) return true;
    ERR_clear_error();
    const int r = SSL_do_handshake(ssl_);
    if (r == 1) {
        // This marks the TLS exchange as finished, not the peer as accepted: the strength and
        // certificate checks follow.
        done_ = true;
        handshake_wants_write_ = false;
        std::unique_ptr<X509, x509_deleter> cert(SSL_get1_peer_certificate(ssl_));
        std::wstring described = L"none";
        if (cert) {
            certificate_fingerprints f;
            unsigned int n = 0;
            // Fingerprints are stored only when both digests succeed at their full length.
            // Otherwise they stay empty, and a given check refuses the link without being called.
            if (X509_digest(cert.get(), EVP_sha256(), f.sha256.data(), &n) == 1 && n == 32 &&
                X509_digest(cert.get(), EVP_sha1(), f.sha1.data(), &n) == 1 && n == 20) {
                fingerprints_ = f;
                described = L"SHA-256 " + hex_text(f.sha256.data(), f.sha256.size());
            }
            ERR_clear_error();
        }
        ilog(L"TLS handshake done: " + to_wide(SSL_get_version(ssl_)) + L", " +
             to_wide(SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_))) + L", server certificate " + described + L"\n");
        const std::wstring weak = weakness(cert.get());
        if (!weak.empty()) {
            broken_ = true;
            rejected_weak_ = weak;
            const std::wstring text = L"SSL_do_handshake(): " + weak + L"!\n";
            elog(text);
            throw socket_disconnect(text);
        }
        if (check) {
            // a check that raises leaves the link refused as well
            rejected_ = true;
            if (!fingerprints_ || !check(*fingerprints_)) {
                elog(L"The server certificate is not one of the accepted ones; the link is refused\n");
                throw ds::proto::invalid_certificate();
            }
            rejected_ = false;
        }
        return true;
    }
    const int e = SSL_get_error(ssl_, r);
    // Set on each unfinished step, so a want-read clears an earlier want-write and the caller
    // waits in the current direction.
    handshake_wants_write_ = e == SSL_ERROR_WANT_WRITE;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return false;
    broken_ = true;
    const std::wstring text = failure_text(L"SSL_do_handshake()", r, e);
    elog(text);
    throw socket_disconnect(text);
}

int ssl::read(void* buffer, int size) {
    ERR_clear_error();
    const int r = SSL_read(ssl_, buffer, size);
    if (r > 0) {
        read_wants_write_ = false;
        return r;
    }
    return check_read_write_result(r, true);
}

int ssl::write(const void* data, int size) {
    if (size <= 0) {
        elog(L"ssl::write() called with sz=0!\n");
        throw ds::exception(L"ssl::write() called with sz=0!");
    }
    if (last_data_ && data != last_data_)
        wlog(L"WARN: SSL: Address of send buffer changed! (must_write: " + std::wstring(write_pending_ ? L"1" : L"0") +
             L")\n");
    // growing is allowed: the socket appends while a write waits
    if (write_pending_ && size < last_size_)
        wlog(L"WARN: SSL: Got SSL_MUST_READ or SSL_MUST_WRITE last time, but size of send buffer changed\n");
    // Remembered for comparison with the next call. After a pending write of 100 bytes, a retry
    // with 150 passes silently and one with 80 logs a warning; the warnings do not stop the write.
    last_data_ = data;
    last_size_ = size;
    ERR_clear_error();
    const int r = SSL_write(ssl_, data, size);
    if (r > 0) {
        write_pending_ = false;
        write_wants_read_ = false;
        return r;
    }
    return check_read_write_result(r, false);
}

// TLS may need the opposite direction, for example a read that must first send a protocol message.
// The flags record this, so the caller can wait for the right readiness instead of spinning or
// stalling.
int ssl::check_read_write_result(int r, bool reading) {
    const int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (reading) {
            read_wants_write_ = e == SSL_ERROR_WANT_WRITE;
        } else {
            write_pending_ = true;
            write_wants_read_ = e == SSL_ERROR_WANT_READ;
        }
        return 0;
    }
    // after a close_notify the session may still answer with its own; after a failure it must not
    if (e != SSL_ERROR_ZERO_RETURN) broken_ = true;
    if (e == SSL_ERROR_ZERO_RETURN) elog(L"ssl error code is: SSL_ERROR_ZERO_RETURN --> an exception will be thrown\n");
    // Must come after SSL_get_error, which inspects the same queue that this call empties.
    const std::wstring text = failure_text(L"SSL_read() or SSL_write()", r, e);
    if (r == 0) {
        elog(L"ds::ssl::ssl::check_read_write_result: Throw ssl_disconnect..\n");
        if (e != SSL_ERROR_ZERO_RETURN) elog(text);
        throw socket_disconnect(L"ssl: disconnected!");
    }
    elog(text);
    throw socket_disconnect(text);
}

// SSL_pending counts only decrypted bytes, while SSL_has_pending also sees records read but not
// yet processed. Both have already left the socket, so a wait on the socket alone would not wake
// for them.
bool ssl::has_pending() const { return SSL_pending(ssl_) > 0 || SSL_has_pending(ssl_) == 1; }

// Asks the session for the certificate instead of using the stored fingerprints. The expected
// pointer must cover 20 bytes. A missing certificate is raised and caught inside, so it ends as
// false like a mismatch.
bool ssl::check_certificate(const unsigned char* expected) {
    try {
        std::unique_ptr<X509, x509_deleter> cert(SSL_get1_peer_certificate(ssl_));
        if (!cert) throw ds::exception(L"SSL_get_peer_certificate() failed!");
        const EVP_MD* md = EVP_get_digestbyname("SHA1");
        if (!md) {
            std::wcerr << L"ssl: Digest algorithm not found!\n";
            return false;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        if (X509_digest(cert.get(), md, digest, &n) != 1 || n != 20) {
            ERR_clear_error();
            std::wcerr << L"ssl: X509_digest failed!\n";
            return false;
        }
        return std::memcmp(digest, expected, 20) == 0;
    } catch (const ds::exception& e) {
        std::wcerr << L"Error when checking certificate: \"" << e.message << L"\"\n";
        return false;
    }
}

// Gives 0 until the handshake is done, because no version has been agreed before that.
std::int32_t ssl::version() const { return done_ ? SSL_version(ssl_) : 0; }

void ssl::shutdown() {
    if (!done_ || broken_) return;
    ERR_clear_error();
    // One call sends the close_notify, and its result is ignored because the answer is not
    // awaited. OpenSSL forbids this call after a fatal error, hence the test of broken_ above.
    // Clearing the queue afterwards keeps a failure here out of later error texts on this thread.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

} // namespace ds::ssl
