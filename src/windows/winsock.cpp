// Windows Sockets for the whole process: started before the first socket, cleaned up at exit.
#include "connection/socket_platform.hpp"
#include "protocol/exceptions.hpp"
#include "connection/exceptions.hpp"

namespace ds::net {

namespace {
struct winsock {
    winsock() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 0), &data) != 0) throw socket_exception(L"WSAStartup() failed!");
    }
    ~winsock() { WSACleanup(); }
};
} // namespace

void startup() {
    static winsock started; // a failed start-up is tried again by the next socket
    (void)started;
}

} // namespace ds::net
