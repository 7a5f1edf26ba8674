#pragma once
// A session server the test steers while the client runs: the peer's script admits the client,
// then sends what the test queues, records every packet the client sends (with the test clock's
// time), cuts the link when asked (also inside a picture) and takes the reconnect, and answers
// the quit. The test steps
// the client on its own thread and waits for what the server recorded.
#include "peer/session_peer.hpp"
#include "support/session_fixture.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace zv_test {

struct received_packet {
    peer::packet p;
    std::uint64_t at_ms = 0; // test clock
    int link = 0;            // 1 for the first link, 2 after the first reconnect, ...
};

class live_server {
public:
    live_server(peer::session_peer& peer, std::uint32_t own_user_id) : peer_(peer), own_user_id_(own_user_id) {}

    void start() {
        peer_.start([this](peer::session_peer& s) { run(s); });
    }

    // queued; goes out on the server's next turn, in order
    void send(std::uint8_t type, const peer::bytes& server, const peer::bytes& client = {}) {
        std::lock_guard<std::mutex> lock(m_);
        out_.push_back({type, server, client, {}});
    }
    void send_tampered(std::uint8_t type, const peer::bytes& server, const std::function<void(peer::header&)>& edit) {
        std::lock_guard<std::mutex> lock(m_);
        out_.push_back({type, server, {}, edit});
    }
    // a participant's type 7 as the server hands it on: {2}, then the client part
    void send_routed(const peer::bytes& client) { send(peer::ss::routed, peer::bytes{peer::delivered}, client); }
    // a reset of the link; the server takes the client back when it reconnects
    void cut() { cut_ = true; }
    // the same, right after a packet of a picture that takes more than one: the rest is lost
    void cut_inside_an_image() { cut_in_image_ = true; }
    void stop() { stop_ = true; }

    std::vector<received_packet> received() const {
        std::lock_guard<std::mutex> lock(m_);
        return in_;
    }
    std::size_t count(std::uint8_t type, int sub = -1) const {
        std::lock_guard<std::mutex> lock(m_);
        std::size_t n = 0;
        for (const auto& r : in_)
            if (r.p.head.type == type && (sub < 0 || (!r.p.server.empty() && r.p.server[0] == sub))) ++n;
        return n;
    }
    int logins() const { return logins_; }
    std::vector<peer::login> login_records() const {
        std::lock_guard<std::mutex> lock(m_);
        return logins_seen_;
    }
    bool quit_seen() const { return quit_; }

private:
    struct outgoing {
        std::uint8_t type;
        peer::bytes server, client;
        std::function<void(peer::header&)> edit;
    };

    void run(peer::session_peer& s) {
        auto link = s.accept(15000ms);
        login(link);
        while (!stop_) {
            std::deque<outgoing> out;
            {
                std::lock_guard<std::mutex> lock(m_);
                out.swap(out_);
            }
            for (auto& o : out) {
                if (o.edit) link.send_tampered(o.type, o.server, o.client, o.edit);
                else link.send_packet(o.type, o.server, o.client);
            }
            if (cut_) {
                cut_ = false;
                link.reset();
                auto next = s.try_accept(15000ms);
                if (!next) return;
                link = std::move(*next);
                login(link);
                continue;
            }
            auto p = link.try_packet(5ms);
            if (!p) {
                if (link.last_io() == peer::io::timeout) continue;
                // the client left: it comes back when it reconnects, else the test is over
                auto next = s.try_accept(8000ms);
                if (!next) return;
                link = std::move(*next);
                login(link);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_);
                in_.push_back({*p, offset_clock(), logins_});
            }
            if (p->head.type == peer::ss::image && !p->server.empty() && p->server[0] == 1) {
                const auto part = peer::parse_image_part(*p);
                if (mpp_got_ == 0) mpp_size_ = part.data_size;
                mpp_got_ += part.data.size();
                if (mpp_got_ >= mpp_size_) mpp_got_ = 0;
                else if (cut_in_image_) cut_in_image_ = false, mpp_got_ = 0, cut_ = true;
            }
            if (p->head.type == peer::ss::quit) {
                quit_ = true;
                link.send_packet(peer::ss::quit, peer::one_byte(0));
                link.wait_closed(5000ms);
                return;
            }
        }
    }
    void login(peer::session_link& link) {
        auto rec = link.serve_login(own_user_id_);
        std::lock_guard<std::mutex> lock(m_);
        logins_seen_.push_back(rec);
        ++logins_;
    }

    peer::session_peer& peer_;
    std::uint32_t own_user_id_;
    mutable std::mutex m_;
    std::deque<outgoing> out_;
    std::vector<received_packet> in_;
    std::vector<peer::login> logins_seen_;
    std::atomic<int> logins_{0};
    std::atomic<bool> cut_{false}, stop_{false}, quit_{false}, cut_in_image_{false};
    std::size_t mpp_got_ = 0, mpp_size_ = 0;
};

// ---- what a participant's packets look like on the wire (client parts of type 7)

inline peer::bytes user_joined_packet(std::uint32_t id, const std::wstring& name, std::uint16_t value = 0) {
    return peer::user_joined(id, value, name);
}
inline peer::bytes user_left_packet(std::uint32_t id) { return peer::fields().u8(1).u32(id); }
inline peer::bytes pointer_position(std::int16_t x, std::int16_t y, std::uint32_t sender) {
    return peer::fields().u8(0).i16(x).i16(y).u32(sender);
}
// a click at a place of the picture; without one it acts where the presenter's pointer is
inline peer::bytes mouse_action_at(std::int16_t x, std::int16_t y, std::uint32_t button, std::uint32_t data, std::uint32_t sender) {
    return peer::fields().u8(5).i16(x).i16(y).u32(button).u32(data).u32(sender);
}
inline peer::bytes mouse_action(std::uint32_t button, std::uint32_t data, std::uint32_t sender) {
    return mouse_action_at(-32768, -32768, button, data, sender);
}
inline peer::bytes key_action(std::uint32_t type, std::uint32_t vk, std::uint32_t key_data, std::uint32_t sender) {
    return peer::fields().u8(6).u32(vk).u32(key_data).u32(type).u32(sender);
}

} // namespace zv_test
