// The main loop's wait on the links' sockets, for real under Winsock: a socket watched for
// writing ends the wait once its connect stands (also when it stood before the wait began); the
// same socket, connected and idle, then watched for its bytes only, lets the wait run its time.
#include "connection/socket_platform.hpp"
#include "windows/input_wait.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct winsock {
    winsock() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
    ~winsock() { WSACleanup(); }
};

// in ms
long long time_of_wait(SOCKET s, bool write, std::uint32_t ms) {
    const auto start = clock_type::now();
    ds::wait_for_input({{static_cast<ds::native_socket>(s), write}}, ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
}

bool writable_now(SOCKET s) {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s, &w);
    timeval none{0, 0};
    return select(0, nullptr, &w, nullptr, &none) == 1;
}

TEST(InputWait, AConnectEndsTheWaitOnlyWhileWritingIsWatched) {
    const winsock ws;
    for (const bool stood_before : {false, true}) {
        SCOPED_TRACE(stood_before ? "the connect stood before the wait" : "the connect under way");
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        int n = sizeof at;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &n), 0);
        ASSERT_EQ(listen(listener, 4), 0);

        SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long on = 1;
        ASSERT_EQ(ioctlsocket(c, FIONBIO, &on), 0);
        const int r = connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ASSERT_TRUE(r == 0 || WSAGetLastError() == WSAEWOULDBLOCK) << WSAGetLastError();
        if (stood_before) {
            const auto end = clock_type::now() + 10s;
            while (!writable_now(c) && clock_type::now() < end) Sleep(5);
            ASSERT_TRUE(writable_now(c));
        }
        // the limit is far above what a loopback connect takes on the busiest machine
        EXPECT_LT(time_of_wait(c, true, 20000), 10000);
        EXPECT_TRUE(writable_now(c));
        // connected and idle: nothing ends a wait for its bytes (no write event left behind)
        EXPECT_GE(time_of_wait(c, false, 300), 200);

        closesocket(c);
        closesocket(listener);
    }
}

} // namespace
