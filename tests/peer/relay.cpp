/*
 * Sits between a client and a peer on loopback, passing bytes both ways on one background thread
 * until a link ends or is told to break. The test thread only sets flags, or values under m_, and
 * run() acts on them as its loop comes round, so links are opened, read and reset on the relay's
 * thread alone. Bytes from peer to client count against the cut_after() budget; the other
 * direction passes uncounted.
 */
#include "peer/relay.hpp"

#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

namespace peer {

namespace {

#ifdef _WIN32
using os_socket = SOCKET;
constexpr int send_flags = 0;
#else
using os_socket = int;
// Without this flag, writing to a link the other side has closed would raise SIGPIPE and end the
// test process.
constexpr int send_flags = MSG_NOSIGNAL;
#endif
os_socket os(const tcp_socket& s) { return static_cast<os_socket>(s.handle()); }

// everything, or false when the link is gone (the sockets block, with their 5 s timeouts)
bool send_all(const tcp_socket& s, const char* p, std::size_t n) {
    while (n > 0) {
        const int r = ::send(os(s), p, static_cast<int>(n), send_flags);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

struct pair {
    tcp_socket client;
    tcp_socket target;
    void cut() {
        // The linger option must be set before close(), as it is what makes the close a reset.
        client.set_linger_reset();
        target.set_linger_reset();
        client.close();
        target.close();
    }
};

} // namespace

relay::relay(std::uint16_t target_port) : target_(target_port) {
    socket_startup();
    thread_ = std::thread([this] {
        try {
            run();
        } catch (...) {
            // a test double: a failure ends the relaying, which the test sees as a dead link
        }
    });
}

relay::~relay() {
    stop_ = true;
    thread_.join();
}

void relay::cut_after(std::uint64_t bytes) {
    // The lock keeps armed_ and budget_ in step for run(); a second call replaces what was left of
    // the first budget.
    std::lock_guard<std::mutex> lock(m_);
    armed_ = true;
    budget_ = bytes;
}

void relay::run() {
    std::vector<pair> pairs;
    std::vector<char> buffer(65536);
    while (!stop_) {
        // exchange takes the request once: with three links open, all are reset and cuts_ grows by
        // 3, while a link accepted later in this pass is kept.
        if (cut_all_.exchange(false)) {
            for (auto& p : pairs) p.cut();
            cuts_ += static_cast<int>(pairs.size());
            pairs.clear();
        }
        tcp_socket incoming;
        if (listener_.accept(incoming, steady::now() + milliseconds(5), stop_) == io::ok) {
            if (refuse_) {
                incoming.set_linger_reset();
                incoming.close();
                ++cuts_;
            } else {
                pair p;
                p.client = std::move(incoming);
                p.target = connect_loopback(target_);
                pairs.push_back(std::move(p));
                ++connections_;
            }
        }
        fd_set read_set;
        FD_ZERO(&read_set);
        for (auto& p : pairs) {
            FD_SET(os(p.client), &read_set);
            FD_SET(os(p.target), &read_set);
        }
        if (pairs.empty()) continue;
        timeval t{0, 5000};
        if (::select(FD_SETSIZE, &read_set, nullptr, nullptr, &t) <= 0) continue;
        for (auto it = pairs.begin(); it != pairs.end();) {
            bool alive = true;
            if (FD_ISSET(os(it->client), &read_set)) {
                const int n = ::recv(os(it->client), buffer.data(), static_cast<int>(buffer.size()), 0);
                alive = n > 0 && send_all(it->target, buffer.data(), static_cast<std::size_t>(n));
            }
            if (alive && FD_ISSET(os(it->target), &read_set)) {
                int n = ::recv(os(it->target), buffer.data(), static_cast<int>(buffer.size()), 0);
                bool cut = false;
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(m_);
                    // With a budget of 100 and reads of 60 and 70, the first leaves 40; the second
                    // is trimmed to 40, sent on, and then the link is cut.
                    if (armed_ && static_cast<std::uint64_t>(n) >= budget_) {
                        n = static_cast<int>(budget_);
                        armed_ = false;
                        cut = true;
                    } else if (armed_) {
                        budget_ -= static_cast<std::uint64_t>(n);
                    }
                }
                alive = n > 0 && send_all(it->client, buffer.data(), static_cast<std::size_t>(n));
                // Comes after the send, so the last budgeted bytes go out first. With a budget of
                // 0 nothing is sent, yet the link is still cut.
                if (cut) {
                    it->cut();
                    ++cuts_;
                    alive = false;
                }
            }
            if (alive) {
                ++it;
            } else {
                it = pairs.erase(it);
            }
        }
    }
}

} // namespace peer
