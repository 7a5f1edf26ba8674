#pragma once
// What the engine tests share to run a session against the test peers: a clock the tests move
// forward, the peers' identities and keys, a broker that admits, the manager set up for them, a
// thread-safe capture of the log, and stepping until an event or a deadline.
#include "connection/connection.hpp"
#include "foundation/config.hpp"
#include "foundation/timer.hpp"
#include "peer/broker_peer.hpp"
#include "peer/session_peer.hpp"
#include "support/helpers.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace zv_test {

using namespace std::chrono_literals;

// real time plus an offset the tests move forward (windows of seconds)
inline std::atomic<std::int64_t>& clock_offset() {
    static std::atomic<std::int64_t> offset{0};
    return offset;
}
inline std::uint64_t offset_clock() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() +
                                      clock_offset().load());
}
inline void advance_clock(std::int64_t ms) { clock_offset() += ms; }

inline peer::keys test_keys() {
    peer::keys k;
    for (int i = 0; i < 32; ++i) k.server[i] = static_cast<std::uint8_t>(0x21 + i), k.client[i] = static_cast<std::uint8_t>(0x91 + i);
    return k;
}
inline std::shared_ptr<peer::tls_identity> broker_identity() {
    static auto id = peer::tls_identity::generate("broker.test");
    return id;
}
inline std::shared_ptr<peer::tls_identity> session_identity() {
    static auto id = peer::tls_identity::generate("session.test");
    return id;
}


// a broker that admits a host with this answer, then waits for the client to go
inline std::function<void(peer::broker_peer&)> admits_host(const peer::broker_answer& answer) {
    return [answer](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        l.expect_broker(peer::broker_id::host_connect);
        l.send_broker(peer::broker_id::host_answer, peer::host_answer(answer));
        l.wait_closed(30000ms);
    };
}

// an answer that sends the client to this session server, with the test keys
inline peer::broker_answer answer_for(std::uint16_t session_port) {
    peer::broker_answer a;
    a.port[2] = session_port;
    a.session_id = 4711;
    a.token = 0x0BADCAFE;
    a.flags = 3;
    a.max_viewers = 25;
    const auto k = test_keys();
    a.session_pw = k.server;
    a.client_pw = k.client;
    return a;
}

// The manager pointed at these peers, with callbacks that do nothing.
// The manager without a system proxy, its reports answered by nobody, fresh and active.
inline void activate_manager() {
    auto& m = ds::connection::instance();
    m.set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
    m.set_connection_test_succeeded_cb([] {});
    m.set_licensed_connection_established_cb([] {});
    m.set_sessiond_connection_authentificated_cb([] {});
    m.set_can_not_connect_cb([](ds::can_not_connect_type::type, const std::wstring&) {});
    m.reset_all();
    m.set_active(true);
}

inline void prepare_manager(std::uint16_t broker_port) {
    ds::set_clock(&offset_clock);
    auto& c = ds::config::instance();
    c.set_enable_reconnect(true);
    c.set_broker_address(ds::server_address("127.0.0.1", broker_port));
    const peer::bytes f = broker_identity()->sha1_fingerprint();
    c.set_broker_fingerprint(std::vector<unsigned char>(f.begin(), f.end()));
    const peer::bytes s = session_identity()->sha256_fingerprint();
    c.set_session_server_fingerprints({std::vector<unsigned char>(s.begin(), s.end())});
    activate_manager();
}

// The manager after a test: the former link quits, nothing of the session is left.
inline void release_manager() {
    auto& m = ds::connection::instance();
    m.set_active(false);
    m.reset_all();
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (m.has_last_session_link() && std::chrono::steady_clock::now() < end) {
        try {
            m.process(false);
        } catch (...) {
        }
        std::this_thread::sleep_for(2ms);
    }
    m.reset_all();
    m.set_active(false);
}

// What the logger writes while it lives; safe to read while other threads log.
class log_capture {
public:
    log_capture() : out_(&buffer_) { logger::instance().set_sink(&out_); }
    ~log_capture() { logger::instance().set_sink(&std::cout); }
    bool contains(const std::string& what) {
        std::lock_guard<std::mutex> lock(buffer_.m);
        return buffer_.text.find(what) != std::string::npos;
    }
    std::string take() {
        logger::instance().set_sink(&std::cout);
        std::lock_guard<std::mutex> lock(buffer_.m);
        return buffer_.text;
    }

private:
    struct locked_buffer : std::streambuf {
        std::mutex m;
        std::string text;
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(m);
            text.append(s, static_cast<std::size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> lock(m);
                text += static_cast<char>(c);
            }
            return traits_type::not_eof(c);
        }
    } buffer_;
    std::ostream out_;
};

// Runs step until done answers yes or the time is up; true when done.
// pause: a short sleep between steps (a test's loop shares the machine with the peers' threads)
inline bool step_until(const std::function<void()>& step, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 15000ms, bool pause = true) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (done()) return true;
        if (pause) std::this_thread::sleep_for(1ms);
        else std::this_thread::yield();
    }
    return false;
}

// a flag the peer's script waits on, set by the test
class signal {
public:
    void set() { flag_ = true; }
    bool wait(std::chrono::milliseconds timeout = 15000ms) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!flag_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        return flag_;
    }
    bool is_set() const { return flag_; }

private:
    std::atomic<bool> flag_{false};
};

} // namespace zv_test
