#include "windows/input_wait.hpp"

#include "connection/socket_platform.hpp"

#include <windows.h>

#include <algorithm>

namespace ds {

void wait_for_input(const std::vector<socket_watch>& sockets, std::uint32_t ms) {
    // one manual-reset event for every socket, kept for the process
    static const WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT) {
        // without it only the messages end the wait early: keep it short
        MsgWaitForMultipleObjectsEx(0, nullptr, std::min<std::uint32_t>(ms, 1), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        return;
    }
    WSAResetEvent(ready);
    // a socket that has bytes already signals at once. The sockets stay tied to the event after
    // the wait: the links are non-blocking anyway and poll as before, and under Wine each untying
    // is two round trips to the server on every turn of an idle loop.
    // Writing is watched only while a link asks for it (a connect under way): a connected socket
    // that has room would end every wait at once.
    std::size_t watched = 0;
    for (const socket_watch& w : sockets) {
        const long events = FD_READ | FD_CLOSE | (w.write ? FD_CONNECT | FD_WRITE : 0);
        if (WSAEventSelect(net::os(w.socket), ready, events) == 0) ++watched;
    }
    if (watched < sockets.size()) ms = std::min<std::uint32_t>(ms, 1);
    MsgWaitForMultipleObjectsEx(1, &ready, ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

} // namespace ds
