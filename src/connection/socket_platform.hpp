#pragma once
// Where Winsock and BSD sockets differ. For the socket sources and their tests only: it brings in
// the platform's socket headers.
#include "connection/socket.hpp"

#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace ds::net {

#ifdef _WIN32
static_assert(sizeof(native_socket) == sizeof(SOCKET), "native_socket holds a SOCKET");
inline SOCKET os(native_socket s) { return static_cast<SOCKET>(s); }
inline native_socket from_os(SOCKET s) { return s == INVALID_SOCKET ? invalid_native_socket : static_cast<native_socket>(s); }
using socklen = int;
// Winsock once per process, before the first socket; cleaned up at exit (the Windows layer).
void startup();
#else
inline int os(native_socket s) { return s; }
inline native_socket from_os(int s) { return s < 0 ? invalid_native_socket : s; }
using socklen = socklen_t;
inline void startup() {}
#endif

int last_error();
// the call would block, or a connect is under way
bool would_block(int error);
// the peer reset or closed the link
bool is_disconnect(int error);
std::wstring error_text(int error);

void close_socket(native_socket s);
bool set_non_blocking(native_socket s);

// ms x 1500 microseconds, split so that the microseconds stay below one second
timeval select_timeout(std::uint32_t ms);

} // namespace ds::net
