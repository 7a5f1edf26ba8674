#pragma once
// Stepping a client socket in a test until something holds, bounded in time.
#include "connection/socket.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace zv_test {

// Processes the socket until `ready` says yes or twenty seconds pass (a loaded machine is slow,
// a passing test never waits that long).
inline bool poll_until(ds::socket& s, const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        s.process();
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// connects to a loopback port; true once online
inline bool connect_loopback(ds::tcp_socket& s, std::uint16_t port) {
    s.connect("127.0.0.1", port);
    return poll_until(s, [&] { return s.is_online(); });
}

} // namespace zv_test
