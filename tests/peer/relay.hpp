#pragma once
// A loopback relay between the client and a peer, for cutting a session's TCP link in the middle
// of a packet: both sides get a reset, as when a network path breaks. One thread, every wait
// bounded; it ends with the object.
#include "peer/peer_socket.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace peer {

class relay {
public:
    explicit relay(std::uint16_t target_port);
    ~relay();
    relay(const relay&) = delete;
    relay& operator=(const relay&) = delete;

    std::uint16_t port() const { return listener_.port(); }
    // Resets the link being relayed once `bytes` more have gone from the peer to the client
    // (they are delivered; nothing after them is).
    void cut_after(std::uint64_t bytes);
    // resets every link being relayed, wherever it stands; later links are relayed again
    void cut_now() { cut_all_ = true; }
    // While on, every new link is reset as it comes, as on a path that stays broken: the client
    // keeps trying. Off relays new links again.
    void refuse(bool on) { refuse_ = on; }
    int connections() const { return connections_; }
    int cuts() const { return cuts_; }

private:
    void run();

    std::uint16_t target_;
    listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_all_{false};
    std::atomic<bool> refuse_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> cuts_{0};
    std::mutex m_;
    bool armed_ = false;
    std::uint64_t budget_ = 0;
    std::thread thread_;
};

} // namespace peer
