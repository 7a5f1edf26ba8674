#pragma once
// The failures of the transport: sockets, TLS and the HTTP proxy tunnel. The connections turn some
// into reconnects or attempt reports; the main loop shows the rest.
#include "foundation/exception.hpp"

#include <string>

namespace ds {

class socket_exception : public ds::exception {
public:
    explicit socket_exception(std::wstring message) : ds::exception(std::move(message)) {}
};

// the peer closed the link
class socket_disconnect : public socket_exception {
public:
    explicit socket_disconnect(std::wstring message) : socket_exception(std::move(message)) {}
};

class socket_BIO_cant_connect : public socket_exception {
public:
    explicit socket_BIO_cant_connect(std::wstring message) : socket_exception(std::move(message)) {}
};

class http_exception : public ds::exception {
public:
    explicit http_exception(std::wstring message) : ds::exception(std::move(message)) {}
};

class invalid_http_header : public http_exception {
public:
    invalid_http_header() : http_exception(L"Invalid http header!") {}
};

class unhandled_http_header : public http_exception {
public:
    unhandled_http_header() : http_exception(L"Unexpected HTTP response!") {}
};

} // namespace ds
