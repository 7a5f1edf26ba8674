#pragma once
// A broker and a session server on loopback that a whole program can log in to: a host opens a
// session and gets its number, guests join it by number and password, and the session server
// hands on between the host and its guests what the real one would (pictures, pointers, input,
// items, files, kicks, the end of the session). Test peers underneath: their own framing and
// crypto, none of the client's classes. Every wait is bounded; it stops with the object.
#include "peer/broker_peer.hpp"
#include "peer/session_peer.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace peer {

struct local_server_options {
    std::uint32_t first_session = 12345; // the number of the first session a host opens
    std::uint32_t max_viewers = 10;
    // the features a session may use, as the broker grants them to its host and guests (files 1, links 2, switch
    // view 4, clipboard 8, the participants' pointer 16)
    std::uint32_t host_flags = 0;
    // what a test asks of the server's behaviour
    // guests hear nothing after their admission, their quit requests go unanswered and their
    // links stay open
    bool never_close_guests = false;
    milliseconds cut_host_after{0};  // resets each host's session link this long after its login
    // A participant without a link of its own, announced to each host at its login (the host is
    // then asked for a picture): it answers the host's switch-view requests with this sub-id, 1
    // accepting (its screen then never comes), 3 refusing. 0 for none.
    std::uint32_t phantom_guest = 0;
    std::uint8_t phantom_answer = 1;
};

// A settings file's text with `ours` put in: each of its "key=value" lines replaces that key in
// its section (names compared without case, as the system does) or joins the section, new
// sections go at the end; every other line stays as it was. `ours` has its sections too.
std::u16string merge_settings(const std::u16string& file, const std::u16string& ours);

class local_server {
public:
    explicit local_server(const local_server_options& options = {});
    ~local_server();
    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;

    std::uint16_t broker_port() const { return broker_.port(); }
    std::uint16_t session_port() const { return sessions_.port(); }
    // the settings a client needs: the [network] lines of its settings file
    std::string network_settings() const;
    const tls_identity& identity() const { return *identity_; }

    // what happened so far, for tests and the console
    std::uint32_t sessions_opened() const { return sessions_opened_; }
    std::uint32_t guests_admitted() const { return guests_admitted_; }
    std::uint32_t refusals() const { return refusals_; }
    std::string report() const; // the peers' recorded errors, one a line
    // whether that session takes newcomers (its host has not locked it); false for none
    bool open_for_guests(std::uint32_t session) const;

    // removes every guest of every session as its host's kick does (12 {0}); the host hears of
    // each once its link has gone
    void kick_guests() { kick_guests_ = true; }
    // the session port the broker names to hosts and to guests (0: the server's own), so that a
    // test's relay can stand in the links
    void route_sessions_through(std::uint16_t host_port, std::uint16_t guest_port) {
        host_route_ = host_port;
        guest_route_ = guest_port;
    }
    // While on, the guests' key actions wait at the server; off passes on what waited, in order.
    // (On one screen a key reaches the foreground window: the test moves the foreground between.)
    void hold_guest_keys(bool on) { hold_keys_ = on; }
    std::uint32_t guest_keys_held() const { return held_keys_; } // how many were held so far
    // how many of the guests' key actions reached their host so far (the held ones once let go)
    std::uint32_t guest_keys_passed() const { return passed_keys_; }
    // While on, the guests' mouse actions go nowhere. On one screen the presenter moves the one
    // pointer there is, away from the participant's picture, where his keys count.
    void drop_guest_pointer(bool on) { drop_pointer_ = on; }
    // Resets a host's session link at the server's next step (the first live session's), as
    // cut_host_after does after a fixed time: a test cuts once the program shows what it waits for.
    void cut_host() { cut_host_ = true; }
    // While on, no picture reaches a guest that has not had its first (it waits behind its
    // notice); off asks each host for a full image for those guests.
    void hold_guest_pictures(bool on) { hold_pictures_ = on; }

private:
    struct ticket {
        std::uint32_t session = 0;
        bool host = false;
    };
    struct session_record {
        std::wstring password;
        bool open_for_guests = true;
    };

    void run_broker(broker_peer& b);
    void run_sessions(session_peer& s);

    local_server_options options_;
    std::shared_ptr<tls_identity> identity_;
    keys keys_;
    broker_peer broker_;
    session_peer sessions_;

    mutable std::mutex m_;
    std::map<std::uint32_t, ticket> tickets_;          // broker token to who it admits
    std::map<std::uint32_t, session_record> records_;  // open sessions by number
    std::uint32_t next_session_;
    std::uint32_t next_token_ = 0x51A70000;
    std::atomic<std::uint32_t> sessions_opened_{0}, guests_admitted_{0}, refusals_{0};
    std::atomic<bool> kick_guests_{false};
    std::atomic<std::uint16_t> host_route_{0}, guest_route_{0};
    std::atomic<bool> hold_keys_{false};
    std::atomic<bool> drop_pointer_{false};
    std::atomic<bool> cut_host_{false};
    std::atomic<std::uint32_t> held_keys_{0};
    std::atomic<std::uint32_t> passed_keys_{0};
    std::atomic<bool> hold_pictures_{false};
};

} // namespace peer
