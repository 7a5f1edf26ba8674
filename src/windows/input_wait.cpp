#include "windows/input_wait.hpp"

#include "connection/socket_platform.hpp"

#include <windows.h>

#include <algorithm>

namespace ds {

void wait_for_input(const std::vector<native_socket>& sockets, std::uint32_t ms) {
    // one manual-reset event for every socket, kept for the process
    static const WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT) {
        // without it only the messages end the wait early: keep it short
        MsgWaitForMultipleObjectsEx(0, nullptr, std::min<std::uint32_t>(ms, 1), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        return;
    }
    WSAResetEvent(ready);
    // a socket that has bytes already signals at once; the links stay non-blocking as they are
    std::vector<SOCKET> watched;
    for (native_socket s : sockets)
        if (WSAEventSelect(net::os(s), ready, FD_READ | FD_CLOSE) == 0) watched.push_back(net::os(s));
    if (watched.size() < sockets.size()) ms = std::min<std::uint32_t>(ms, 1);
    MsgWaitForMultipleObjectsEx(1, &ready, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // the links' own polling (select, recv) goes on as before the wait
    for (SOCKET s : watched) WSAEventSelect(s, nullptr, 0);
}

} // namespace ds
