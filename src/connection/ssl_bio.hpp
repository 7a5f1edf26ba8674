#pragma once
// The OpenSSL connect BIO that makes the TCP connection of a TLS socket without blocking (the
// name lookup aside), and carries the plain bytes of a proxy tunnel before TLS starts.
#include "connection/socket.hpp"
#include "foundation/logging.hpp"
#include "connection/exceptions.hpp"

#include <functional>
#include <string>

typedef struct bio_st BIO;

namespace ds::ssl {

// Where the links' bytes go: a TCP connection to the host by default. A test or fuzz target may
// put a BIO of its own there (one end of a pair over memory), which is taken as connected at once
// and never waited on. Set before the links are made; empty restores TCP.
using transport_maker = std::function<BIO*(const std::string& host, std::uint16_t port)>;
void set_transport_maker(transport_maker maker);

class bio : protected log_source {
public:
    // host and port of the target; an IPv6 literal is bracketed for OpenSSL's parser
    bio(const std::string& host, std::uint16_t port, const std::wstring& owner);
    ~bio();
    bio(const bio&) = delete;
    bio& operator=(const bio&) = delete;

    // One step of the connect: true once the TCP link stands. A failure raises
    // ds::socket_BIO_cant_connect.
    bool connect_step();
    bool connected() const { return connected_; }

    // BIO_read, BIO_write: > 0 bytes, else see should_retry
    int read(void* buffer, int size);
    int write(const void* data, int size);
    bool should_retry() const;

    // the operating-system socket, or invalid_native_socket before the connect has made one
    native_socket fd() const;
    // a transport of the maker's: no operating-system socket to wait on
    bool in_memory() const { return in_memory_; }
    BIO* handle() const { return bio_; }
    // the TLS session has taken the BIO over and frees it
    void dont_free_myself();

private:
    BIO* bio_ = nullptr;
    bool owner_ = true;
    bool connected_ = false;
    bool in_memory_ = false;
};

} // namespace ds::ssl
