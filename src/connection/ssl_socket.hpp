#pragma once
// The TLS socket every link of the program uses: a connect BIO for the TCP connection, a TLS
// session over it, either from the start (direct link) or after a plain phase through which a
// proxy tunnel speaks first. Polled, never blocking beyond the socket's own read and write waits.
#include "foundation/server_address.hpp"
#include "connection/socket.hpp"
#include "connection/ssl.hpp"
#include "connection/ssl_bio.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ds::ssl {

class socket : public ds::socket {
public:
    // Connects at once when the address has a host. The lowest accepted protocol version is the
    // owner's (TLS 1.0 by default: the servers may speak nothing newer). Below TLS 1.2 the
    // security level drops to 0, which OpenSSL needs to offer TLS 1.0 at all; a link that turns
    // out TLS 1.2 or newer must still meet the default level's strength.
    socket(const server_address& address, bool encrypted, const std::wstring& name,
           tls_version minimum = tls1_0);
    ~socket() override;

    void create() override;
    void start_connect(const std::string& host, std::uint16_t port) override;
    // encrypted: the TCP connect and the handshake, with the certificate check, are both done
    bool connect_done() override;
    // read: true at once while OpenSSL holds bytes; during a handshake true (send and recv step it)
    bool wait(std::int32_t direction, std::uint32_t ms) override;
    std::uint32_t send(const void* data, std::uint32_t count) override;
    std::uint32_t recv(void* buffer, std::uint32_t size) override;
    void close() override;

    // From now on all bytes go through TLS; its handshake (and check) runs before the first byte.
    void use_encryption();
    bool is_encrypted() const { return encrypted_; }

    // Run right after each handshake, before any application data; false refuses the peer with
    // ds::proto::invalid_certificate. Empty: no check.
    void set_certificate_check(certificate_check check) { check_ = std::move(check); }
    // the SHA-1 of the server certificate against 20 expected bytes
    bool check_certificate(const unsigned char* expected);

    // For the handshakes still to come.
    void set_minimum_version(tls_version minimum);
    tls_version minimum_version() const { return minimum_; }

    native_socket native_handle() const override { return bio_ ? bio_->fd() : invalid_native_socket; }
    // the TCP connect under way, or a TLS step that must send before it can go on
    bool waits_to_write() const override;

    bool handshake_done() const { return ssl_ && ssl_->handshake_done(); }
    // after the handshake: the version agreed (0 before) and the server certificate's digests
    std::int32_t protocol_version() const { return ssl_ ? ssl_->version() : 0; }
    std::optional<certificate_fingerprints> peer_fingerprints() const;

private:
    void release();
    std::wstring destination() const;

    SSL_CTX* ctx_ = nullptr;
    int default_security_level_ = 1;
    tls_version minimum_;
    bool encrypted_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::unique_ptr<bio> bio_;
    std::unique_ptr<ssl> ssl_;
    certificate_check check_;
};

} // namespace ds::ssl
