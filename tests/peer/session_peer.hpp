#pragma once
// A session server for the client's tests: takes the plain token, then speaks the encrypted packets,
// checking every client packet's framing, digest and numbering (each breach is recorded).
//
//   peer::session_peer server({keys, {identity}});
//   server.start([&](peer::session_peer& s) {
//       auto l = s.accept();
//       const auto login = l.serve_login(7);              // token, hello 13, request 0, reply
//       l.send_packet(peer::ss::users, peer::user_joined(9, 0, L"Bob"));
//       auto p = l.expect_packet(peer::ss::routed);       // 7/x from the client
//       l.expect_packet(peer::ss::quit);
//       l.send_packet(peer::ss::quit, peer::one_byte(0));
//       l.wait_closed();
//   });
//   ... drive the client ...
//   EXPECT_TRUE(server.join()) << server.report();
//   EXPECT_EQ(server.report(), "");
#include "peer/peer_core.hpp"

#include <optional>
#include <set>

namespace peer {

// packet types
namespace ss {
constexpr std::uint8_t connect = 0, open_close = 2, image_request = 3, image = 4, users = 5, switch_view = 6,
                       routed = 7, items = 8, connection_problem = 9, webguest = 10, may_draw = 11, kick = 12,
                       hello = 13, reconnect = 14, reconnect_reply = 15, quit = 16, keepalive = 17;
}

// ---- what a client sends (parsers throw wire_error on a short or overlong part) ----

struct connection_request { // type 0
    std::uint8_t client_type = 0;
    std::uint32_t session_id = 0;
    std::uint32_t token = 0;
    std::uint8_t fixed1 = 0, fixed2 = 0, fixed3 = 0; // sent as 1, 1, 0
    std::uint16_t fixed4 = 0, fixed5 = 0;           // sent as 0, 65535
    std::wstring user_name;
};
connection_request parse_connection_request(const bytes& server);

struct reconnect_request { // type 14
    std::uint8_t client_type = 0;
    std::uint32_t session_id = 0;
    std::uint32_t own_user_id = 0;
};
reconnect_request parse_reconnect_request(const bytes& server);

struct route { // the server part of a client's type 7
    std::uint8_t direction = 0; // 0 host to guests (with target), 1 guest to host
    std::uint32_t target = 0;
};
route parse_route(const bytes& server);

struct full_image { // 4/0
    std::uint16_t width = 0, height = 0;
    std::uint8_t parts = 0;
};
full_image parse_full_image(const packet& p);

struct image_part { // 4/1
    std::uint32_t packet_number = 0, grab_size = 0;
    std::uint8_t part_index = 0;
    std::uint32_t data_size = 0;
    bytes data; // the rest of the client part
};
image_part parse_image_part(const packet& p);

// ---- what a server sends (server parts) ----

bytes one_byte(std::uint8_t v); // replies 13, 15, 16; requests 3/0; 12 {reason}; 7 delivered {2}
// reply to 0: {answer, own user id, three bytes, u16}
bytes connection_reply(std::uint8_t answer, std::uint32_t own_user_id);
// 5/0 {0, user id, u16, name}
bytes user_joined(std::uint32_t user_id, std::uint16_t value, const std::wstring& name);
constexpr std::uint8_t delivered = 2; // the direction byte of a type 7 the server hands on

struct session_options {
    keys k;
    peer_options common;
};

struct login {
    std::uint32_t token = 0;
    bool reconnected = false; // a reconnect request 14 came after the hello
    reconnect_request reconnect;
    connection_request request;
};

class session_link : public link {
public:
    std::uint32_t expect_token(milliseconds timeout = milliseconds(0));
    // the next packet, any type but the ignored ones
    packet next_packet(milliseconds timeout = milliseconds(0));
    // the next packet, which must be of this type (asking for an ignored type takes it)
    packet expect_packet(std::uint8_t type, milliseconds timeout = milliseconds(0));
    // the next packet or nothing: no error on timeout or close
    std::optional<packet> try_packet(milliseconds timeout);

    void send_packet(std::uint8_t type, const bytes& server, const bytes& client = {});
    // a packet whose plain header is edited before encryption (it still takes the next packet id)
    void send_tampered(std::uint8_t type, const bytes& server, const bytes& client,
                       const std::function<void(header&)>& edit);

    // the exchange up to ready: token, hello 13 and its reply, optional reconnect 14 with reply 15,
    // connection request 0 (checked against the token and the fixed values) and its reply
    login serve_login(std::uint32_t own_user_id, std::uint8_t answer = 0);

    // types skipped by next_packet and expect_packet; keepalives (17) by default
    void ignore_types(std::set<std::uint8_t> types) { ignored_ = std::move(types); }
    std::uint32_t ignored_count() const { return ignored_count_; }
    std::uint32_t received() const { return expected_id_; }
    std::uint32_t sent() const { return writer_.count(); }
    void set_keys(const keys& k) {
        keys_ = k;
        writer_.set_keys(k);
    }

private:
    friend class session_peer;
    session_link(std::shared_ptr<context> ctx, std::unique_ptr<transport> t, std::string name, const keys& k)
        : link(std::move(ctx), std::move(t), std::move(name)), keys_(k), writer_(k) {}
    // reads and checks one packet; nullopt (unrecorded) on timeout or close when quiet
    std::optional<packet> receive(milliseconds timeout, bool quiet);
    std::optional<packet> next_wanted(std::optional<std::uint8_t> type, milliseconds timeout, bool quiet);

    keys keys_;
    packet_writer writer_;
    std::uint32_t expected_id_ = 0;
    std::set<std::uint8_t> ignored_{ss::keepalive};
    std::uint32_t ignored_count_ = 0;
};

class session_peer : public basic_peer {
public:
    explicit session_peer(const session_options& options);
    ~session_peer() override { halt(); }
    // runs the script on the peer's thread
    void start(std::function<void(session_peer&)> script);

    // for the script: the next connection, each with fresh packet numbers
    session_link accept(milliseconds timeout = milliseconds(0));
    std::optional<session_link> try_accept(milliseconds timeout);
    const keys& session_keys() const { return keys_; }

private:
    keys keys_;
};

} // namespace peer
