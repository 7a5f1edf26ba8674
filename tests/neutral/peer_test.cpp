// The test peer checked on its own: its framing against hand-computed bytes, and its scripts
// against a client played here with nothing but the peer's wire functions and OpenSSL.
#include "peer/broker_peer.hpp"
#include "peer/session_peer.hpp"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using peer::bytes;
using peer::milliseconds;

// Fixed keys: the server key is bytes 0x00 to 0x1f, the client key 0x80 to 0x9f. They share no
// byte, so a part opened with the wrong key shows up as a mismatch, and both ends of a test get
// equal keys by calling this.
peer::keys test_keys() {
    peer::keys k;
    for (int i = 0; i < 32; ++i) {
        k.server[i] = static_cast<std::uint8_t>(i);
        k.client[i] = static_cast<std::uint8_t>(0x80 + i);
    }
    return k;
}

// Byte i is first + i cut to 8 bits, so long runs wrap after 0xff and start over at 0; n = 0 gives
// an empty vector. Different start values keep two parts of one packet from looking alike.
bytes counting(std::size_t n, std::uint8_t first = 1) {
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// Matches on a substring, so tests name the telling part of a message and stay independent of the
// text around it.
bool has_error(const std::vector<std::string>& errors, const std::string& part) {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& e) { return e.find(part) != e.npos; });
}

TEST(PeerWire, CryptoMatchesKnownVectors) {
    peer::key k;
    for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(i);
    bytes block = peer::from_hex("00112233445566778899aabbccddeeff");
    // Works in place on one block. The expected value is the published AES-256 single-block
    // result, which CBC gives for a first block when the IV is zero.
    peer::aes256_cbc(k, true, block.data(), block.size());
    EXPECT_EQ(peer::hex(block), "8ea2b7ca516745bfeafc49904b496089");
    peer::aes256_cbc(k, false, block.data(), block.size());
    EXPECT_EQ(peer::hex(block), "00112233445566778899aabbccddeeff");
    const std::string abc = "abc";
    EXPECT_EQ(peer::hex(peer::sha1(reinterpret_cast<const std::uint8_t*>(abc.data()), 3)),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 17 bytes are not a whole number of 16-byte blocks. The cipher call adds no padding of its
    // own but throws, so callers have to pad first.
    bytes odd(17);
    EXPECT_THROW(peer::aes256_cbc(k, true, odd.data(), odd.size()), peer::wire_error);
}

// Each packet is taken apart by hand: header and server part one CBC run each under the server
// key, the client part its own run under the client key.
TEST(PeerWire, SessionPacketFraming) {
    struct row {
        std::size_t server, client;
        std::uint16_t end_server, end_client, length;
    };
    // Row {1, 20} traced: one server byte pads to 16, the client part starts there and ends at 16
    // + 20 = 36, and 36 pads to a length of 48. With no client data its end equals the padded
    // server end, as in {1, 0}; with no server data the client part starts at 0, as in {0, 5}.
    const row rows[] = {
        {1, 0, 1, 16, 16}, {1, 20, 1, 36, 48}, {16, 0, 16, 16, 16}, {17, 3, 17, 35, 48}, {0, 5, 0, 5, 16},
    };
    const peer::keys k = test_keys();
    std::uint32_t id = 0;
    for (const row& r : rows) {
        SCOPED_TRACE("server " + std::to_string(r.server) + ", client " + std::to_string(r.client));
        const bytes server = counting(r.server), client = counting(r.client, 0x40);
        const bytes wire = peer::frame_packet(17, server, client, id, k);
        // The length field counts the body alone; the 32 header bytes come on top. A fatal check,
        // since the slices below rely on this size.
        ASSERT_EQ(wire.size(), 32u + r.length);

        bytes head(wire.begin(), wire.begin() + 32);
        peer::aes256_cbc(k.server, false, head.data(), 32);
        // Header layout as read here, numbers with the high byte first: length at 0, type at 2,
        // SHA-1 at 3 to 22, packet id at 23 to 26, server end at 27, client end at 29, reserved
        // byte at 31.
        EXPECT_EQ(head[0] << 8 | head[1], r.length);
        EXPECT_EQ(head[2], 17);
        // Seven zeros plus the decimal id equal the eight hex digits as long as the id is below
        // 10, which five rows starting from 0 keep to.
        EXPECT_EQ(peer::hex(bytes(head.begin() + 23, head.begin() + 27)), "0000000" + std::to_string(id));
        EXPECT_EQ(head[27] << 8 | head[28], r.end_server);
        EXPECT_EQ(head[29] << 8 | head[30], r.end_client);
        EXPECT_EQ(head[31], 0);

        // The client part starts at the padded server end, not at end_server_data: for 17 server
        // bytes that is offset 32.
        const std::size_t p = peer::padded(r.server);
        bytes body(wire.begin() + 32, wire.end());
        peer::aes256_cbc(k.server, false, body.data(), p);
        // A separate CBC run, so it does not chain on the last server block. When a row has no
        // client data the size here is 0, which the cipher call has to accept.
        peer::aes256_cbc(k.client, false, body.data() + p, body.size() - p);
        EXPECT_EQ(bytes(body.begin(), body.begin() + r.server), server);
        EXPECT_EQ(bytes(body.begin() + p, body.begin() + p + r.client), client);
        // The digest covers the padded server part, filler included: for one server byte, 16 bytes
        // are hashed. The client part is left out.
        EXPECT_EQ(peer::sha1(body.data(), p), bytes(head.begin() + 3, head.begin() + 23));

        // The same packet again, now through the peer's own readers, which must agree with the
        // bytes taken apart above.
        const peer::header h = peer::open_header(wire.data(), k.server);
        EXPECT_TRUE(peer::header_problems(h).empty());
        const peer::packet opened = peer::open_body(h, bytes(wire.begin() + 32, wire.end()), k);
        EXPECT_TRUE(opened.sha1_ok);
        EXPECT_EQ(opened.server, server);
        EXPECT_EQ(opened.client, client);
        ++id;
    }
}

TEST(PeerWire, HeaderProblems) {
    // A sound header for each row to spoil: server end 1 pads to 16, which lies below client end
    // 36, and 36 pads to exactly the length 48.
    const auto base = [] {
        peer::header h;
        h.length = 48;
        h.end_server_data = 1;
        h.end_client_data = 36;
        return h;
    };
    struct row {
        void (*edit)(peer::header&);
        const char* problem; // nullptr: sound
    };
    // The numbers are picked to cross one border: 32784 is 32768 + 16, still a multiple of 16;
    // server end 37 pads to 48, past client end 36; client end 50 lies beyond length 48; client
    // end 20 pads to 32 instead of 48.
    const row rows[] = {
        {[](peer::header&) {}, nullptr},
        {[](peer::header& h) { h.length = 40; }, "multiple of 16"},
        {[](peer::header& h) { h.length = h.end_client_data = h.end_server_data = 0; }, "below 16"},
        {[](peer::header& h) { h.length = h.end_client_data = 32784; }, "exceeds 32768"},
        {[](peer::header& h) { h.end_server_data = 37; }, "padded end_server_data exceeds"},
        {[](peer::header& h) { h.end_client_data = 50; }, "end_client_data exceeds length"},
        {[](peer::header& h) { h.end_client_data = 20; }, "padded end_client_data differs"},
        {[](peer::header& h) { h.reserved = 1; }, "reserved byte is 1"},
    };
    for (const row& r : rows) {
        peer::header h = base();
        r.edit(h);
        const auto problems = peer::header_problems(h);
        if (!r.problem) {
            // The streamed part is evaluated only when the check fails, so front() is not called
            // on an empty list.
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            // Looks for the named problem among those reported and does not count them, because
            // one edit can break two rules: length 40 is no multiple of 16 and also differs from
            // 36 padded to 48.
            EXPECT_TRUE(has_error(problems, r.problem)) << r.problem;
        }
    }
}

TEST(PeerMessages, HandComputedBytes) {
    // The broker length field counts the whole frame, its own two bytes and the id byte included,
    // so an empty message has length 3.
    EXPECT_EQ(peer::hex(peer::frame_broker(6, {})), "000306");

    // the guest connect request of session 4711 with a three-character password: 17 bytes, length 20
    const bytes guest = peer::from_hex("00000005 00001267 0003 610062006300 00");
    ASSERT_EQ(guest.size(), 17u);
    // 17 payload bytes + 3 = 20 = 0x0014, followed by id 01; six hex digits are those three bytes.
    EXPECT_EQ(peer::hex(peer::frame_broker(1, guest)).substr(0, 6), "001401");
    const auto g = peer::parse_guest_connect(guest);
    EXPECT_EQ(g.version, 5u);
    EXPECT_EQ(g.session_id, 4711u);
    // The count in front of the text is in characters, not bytes: 0003 is followed by six bytes,
    // low byte first, although the numbers around it have the high byte first.
    EXPECT_EQ(g.password, L"abc");
    EXPECT_EQ(g.last, 0);
    // The same request without its final byte: a short message must throw instead of yielding a
    // default for the last field.
    EXPECT_THROW(peer::parse_guest_connect(peer::from_hex("00000005 00001267 0003 6100620063")), peer::wire_error);

    const auto r = peer::parse_reconnect_request(peer::from_hex("01 00003039 00000003"));
    EXPECT_EQ(r.client_type, 1);
    EXPECT_EQ(r.session_id, 12345u);
    EXPECT_EQ(r.own_user_id, 3u);

    const auto c =
        peer::parse_connection_request(peer::from_hex("01 00001267 0000002a 01 01 00 0000 ffff 0002 42006f00"));
    EXPECT_EQ(c.client_type, 1);
    EXPECT_EQ(c.session_id, 4711u);
    EXPECT_EQ(c.token, 42u);
    EXPECT_EQ(c.fixed5, 65535);
    EXPECT_EQ(c.user_name, L"Bo");
    // An empty name with one byte left after it must be refused.
    EXPECT_THROW(peer::parse_connection_request(peer::from_hex("01 00001267 0000002a 01 01 00 0000 ffff 0000 00")),
                 peer::wire_error);

    // Direction 1 stands alone, while direction 0 is followed by a four-byte target. An unknown
    // direction and a surplus byte after direction 1 both throw.
    const auto to_host = peer::parse_route(peer::from_hex("01"));
    EXPECT_EQ(to_host.direction, 1);
    const auto to_guest = peer::parse_route(peer::from_hex("00 00000009"));
    EXPECT_EQ(to_guest.target, 9u);
    EXPECT_THROW(peer::parse_route(peer::from_hex("02")), peer::wire_error);
    EXPECT_THROW(peer::parse_route(peer::from_hex("01 00")), peer::wire_error);

    // Unlike the other messages here, this one has its two numbers with the low byte first: 3
    // becomes 03000000 and 7 becomes 07000000, then two zero bytes follow.
    EXPECT_EQ(peer::hex(peer::connection_reply(3, 7)), "0300000007000000" "0000");
    EXPECT_EQ(peer::hex(peer::user_joined(9, 0x0102, L"Al")), "00" "00000009" "0102" "0002" "41006c00");
    // A negative value goes out in two's complement, -2 as fffe. str writes a 16-bit count and one
    // byte per character, where wstr writes two.
    EXPECT_EQ(peer::hex(peer::fields().i16(-2).str("ab").u32(1)), "fffe" "00026162" "00000001");

    peer::broker_answer a;
    a.minor_version = 1;
    a.hostname[0] = "h1";
    a.hostname[1] = "";
    a.hostname[2] = "ss";
    a.port[2] = 443;
    a.session_id = 4711;
    a.token = 0x01020304;
    a.flags = 5;
    a.max_viewers = 10;
    a.session_pw.fill(0xAA);
    a.client_pw.fill(0xBB);
    // The two keys close both answers, session_pw before client_pw; different fill bytes would
    // expose a swap.
    const std::string keys_hex = peer::hex(bytes(32, 0xAA)) + peer::hex(bytes(32, 0xBB));
    // After the leading 0 and the minor version come three host and port pairs, an empty host
    // being just the count 0000. Then follow session id, token, flags and max_viewers.
    EXPECT_EQ(peer::hex(peer::host_answer(a)),
              "00" "00000001" "00026831" "0000" "0000" "0000" "00027373" "01bb" "00001267" "01020304" "00000005"
              "0000000a" + keys_hex);
    a.title = L"T";
    // Same start as the host answer, but max_viewers gives way to four counted texts. The title is
    // the first of them: one character, 0001 5400.
    EXPECT_EQ(peer::hex(peer::guest_answer(a)),
              "00" "00000001" "00026831" "0000" "0000" "0000" "00027373" "01bb" "00001267" "01020304" "00000005"
              "00015400" "0000" "0000" "0000" + keys_hex);
    EXPECT_EQ(peer::refusal(4), bytes{4});
}

// The client side, played with the peer's wire functions over a plain loopback socket.
class test_client {
public:
    // One object stands for one connection: the writer's packet ids and the expected ids both
    // begin at 0, so a reconnect needs a new test_client.
    test_client(std::uint16_t port, const peer::keys& k)
        : t_(peer::transport::plain(peer::connect_loopback(port))), writer_(k), keys_(k) {}

    // ASSERT_EQ leaves only this helper, not the calling test; a failed write is recorded and the
    // test goes on to its next step.
    void send_raw(const bytes& b) {
        std::string e;
        ASSERT_EQ(t_->write_all(b.data(), b.size(), deadline(), stop_, e), peer::io::ok) << e;
    }
    // tamper is handed to the packet writer to alter header fields, which lets a test send a
    // header that breaks a chosen rule.
    void send(std::uint8_t type, const bytes& server, const bytes& client = {},
              const std::function<void(peer::header&)>& tamper = {}) {
        send_raw(writer_.next(type, server, client, tamper));
    }
    // Reads the fixed 32-byte header first, since its length field says how many body bytes to
    // fetch. A failed read records a failure and returns an empty packet, as a fatal assertion
    // cannot be used in a function that returns a value.
    peer::packet receive() {
        std::uint8_t h[32];
        std::string e;
        if (t_->read_exact(h, 32, deadline(), stop_, e) != peer::io::ok) {
            ADD_FAILURE() << "no packet header " << e;
            return {};
        }
        const peer::header head = peer::open_header(h, keys_.server);
        EXPECT_TRUE(peer::header_problems(head).empty());
        // Ids must arrive without gaps or repeats, counted over every header this client reads.
        EXPECT_EQ(head.packet_id, expected_++);
        bytes body(head.length);
        if (t_->read_exact(body.data(), body.size(), deadline(), stop_, e) != peer::io::ok) {
            ADD_FAILURE() << "no packet body " << e;
            return {};
        }
        peer::packet p = peer::open_body(head, std::move(body), keys_);
        EXPECT_TRUE(p.sha1_ok);
        return p;
    }
    bytes receive_raw(std::size_t n) {
        bytes b(n);
        std::string e;
        EXPECT_EQ(t_->read_exact(b.data(), n, deadline(), stop_, e), peer::io::ok) << e;
        return b;
    }
    bool closed_by_peer() {
        std::string e;
        // Only an orderly "closed" counts; a timeout or another error gives false.
        return t_->wait_closed(deadline(), stop_, e) == peer::io::closed;
    }
    void close() { t_->close(true); }

private:
    // Computed anew for each call, so the 20 seconds bound a single read or write and not the
    // whole exchange.
    static peer::steady::time_point deadline() { return peer::steady::now() + milliseconds(20000); }
    std::unique_ptr<peer::transport> t_;
    peer::packet_writer writer_;
    peer::keys keys_;
    // The transport calls take a stop flag. It stays false here, so a wait ends by data, close,
    // error or deadline.
    std::atomic<bool> stop_{false};
    std::uint32_t expected_ = 0;
};

// Writes the fields in the order parse_connection_request reads them; session, token and name
// vary, the bytes between token and name are the ones used in the hand-computed sample.
bytes connection_request_bytes(std::uint8_t type, std::uint32_t session, std::uint32_t token,
                               const std::wstring& name) {
    return peer::fields().u8(type).u32(session).u32(token).u8(1).u8(1).u8(0).u16(0).u16(65535).wstr(name);
}

TEST(SessionPeer, LoopbackSessionAndReconnect) {
    const peer::keys k = test_keys();
    peer::session_peer server({k, {}});
    // Filled in by the server script while the client below runs, and therefore checked only after
    // join() has returned.
    peer::login first, second;
    peer::route route;
    bytes routed_client;
    server.start([&](peer::session_peer& s) {
        {
            auto l = s.accept();
            // One call covers the whole login seen from the client below: the raw token, the
            // hello, an optional reconnect request, then the connection request, which is answered
            // with user id 7.
            first = l.serve_login(7);
            const auto p = l.expect_packet(peer::ss::routed);
            route = peer::parse_route(p.server);
            routed_client = p.client;
            // The client part goes back unchanged, so the client can compare it byte for byte with
            // what it sent.
            l.send_packet(peer::ss::routed, peer::one_byte(peer::delivered), p.client);
            l.send_packet(peer::ss::kick, peer::one_byte(2));
            l.close();
        }
        auto l = s.accept();
        second = l.serve_login(7);
        l.expect_packet(peer::ss::quit);
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        // The script reports through error(), which lands in the peer's report; the test then
        // fails when it compares that report with an empty string.
        if (l.ignored_count() != 1) l.error("expected one keepalive skipped");
        // Getting no packet is not enough, as a timeout gives that too; last_io() tells that the
        // client really closed.
        if (l.try_packet(milliseconds(20000)) || l.last_io() != peer::io::closed)
            l.error("expected the client to leave");
    });

    {
        test_client c(server.port(), k);
        // The token travels as four plain bytes ahead of the first packet, and the connection
        // request repeats the same value, 0xabcd.
        c.send_raw(peer::from_hex("0000abcd"));
        c.send(13, {0});
        EXPECT_EQ(c.receive().server, bytes{0});
        c.send(0, connection_request_bytes(1, 4711, 0xabcd, L"Guest"));
        const peer::packet reply = c.receive();
        EXPECT_EQ(reply.head.type, 0);
        EXPECT_EQ(reply.server, peer::connection_reply(0, 7));
        // Server part 1 routes to the host. The client part is 1 + 4 * 4 = 17 bytes, the size
        // checked at the end.
        c.send(7, {1}, peer::from_hex("06 00000041 001e0001 00000001 00000007"));
        const peer::packet delivered = c.receive();
        EXPECT_EQ(delivered.head.type, 7);
        EXPECT_EQ(delivered.server, bytes{2});
        EXPECT_EQ(delivered.client, peer::from_hex("06 00000041 001e0001 00000001 00000007"));
        EXPECT_EQ(c.receive().head.type, 12);
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        test_client c(server.port(), k); // packet ids start again at 0
        c.send_raw(peer::from_hex("0000abce"));
        c.send(13, {0});
        EXPECT_EQ(c.receive().head.type, 13);
        // The reconnect request names session 0x1267 = 4711 and the user id 7 given out at the
        // first login. It comes between the hello and the connection request and gets its own
        // reply, type 15.
        c.send(14, peer::from_hex("01 00001267 00000007"));
        EXPECT_EQ(c.receive().head.type, 15);
        c.send(17, {0}); // a keepalive in between is skipped
        c.send(0, connection_request_bytes(1, 4711, 0xabce, L"Guest"));
        EXPECT_EQ(c.receive().server, peer::connection_reply(0, 7));
        c.send(16, {0});
        EXPECT_EQ(c.receive().head.type, 16);
        // The script's last wait ends on this close; staying connected would make it run into its
        // 20 seconds and record an error.
        c.close();
    }
    EXPECT_TRUE(server.join());
    EXPECT_EQ(server.report(), "");
    EXPECT_EQ(first.token, 0xabcdu);
    EXPECT_FALSE(first.reconnected);
    EXPECT_EQ(first.request.user_name, L"Guest");
    EXPECT_EQ(first.request.session_id, 4711u);
    EXPECT_EQ(route.direction, 1);
    EXPECT_EQ(routed_client.size(), 17u);
    EXPECT_TRUE(second.reconnected);
    EXPECT_EQ(second.reconnect.own_user_id, 7u);
    EXPECT_EQ(second.token, 0xabceu);
}

// Each broken hello is recorded once; the unbroken one not at all.
TEST(SessionPeer, RecordsBrokenClientPackets) {
    struct row {
        const char* name;
        std::function<void(peer::header&)> tamper;
        const char* error; // nullptr: none
    };
    // Each edit breaks one rule and no second one. For "server end": the one-byte hello pads to
    // 16, so client end 15 lies below it, yet 15 still pads to the length 16.
    const row rows[] = {
        {"sound", {}, nullptr},
        {"digest", [](peer::header& h) { h.sha1[0] ^= 1; }, "SHA-1 of the server part does not match"},
        {"packet id", [](peer::header& h) { h.packet_id = 1; }, "packet_id 1, expected 0"},
        {"reserved", [](peer::header& h) { h.reserved = 9; }, "reserved byte is 9"},
        {"server end", [](peer::header& h) { h.end_client_data = 15; }, "padded end_server_data exceeds"},
    };
    const peer::keys k = test_keys();
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        peer::session_peer server({k, {}});
        server.start([](peer::session_peer& s) {
            auto l = s.accept();
            l.expect_token();
            l.expect_packet(peer::ss::hello);
            l.send_packet(peer::ss::hello, peer::one_byte(0));
        });
        test_client c(server.port(), k);
        c.send_raw(peer::from_hex("00000001"));
        c.send(13, {0}, {}, r.tamper);
        // The broken hello is answered all the same: the peer records the problem and lets the
        // script go on.
        EXPECT_EQ(c.receive().head.type, 13);
        EXPECT_TRUE(server.join());
        const auto errors = server.errors();
        if (!r.error) {
            EXPECT_TRUE(errors.empty()) << server.report();
        } else {
            EXPECT_EQ(errors.size(), 1u) << server.report();
            EXPECT_TRUE(has_error(errors, r.error)) << server.report();
        }
    }
}

TEST(SessionPeer, BoundedWaitsAreRecorded) {
    {
        peer::session_peer server({test_keys(), {}});
        server.start([](peer::session_peer& s) { s.accept(milliseconds(60000)); });
        // The script would wait 60 seconds, join gives it 100 ms. join then returns false and
        // stops the peer, which leaves two records: the script still running and the accept cut
        // short.
        EXPECT_FALSE(server.join(milliseconds(100)));
        EXPECT_TRUE(has_error(server.errors(), "still running")) << server.report();
        EXPECT_TRUE(has_error(server.errors(), "waiting for a connection: peer stopped")) << server.report();
    }
    {
        peer::session_peer server({test_keys(), {{}, milliseconds(100)}});
        // only the token's wait is short: the client may be slow to connect on a busy machine
        server.start([](peer::session_peer& s) { s.accept(milliseconds(20000)).expect_token(); });
        // Connects and sends nothing. The client has to live past join(), or the peer would see a
        // close instead of a timeout.
        test_client c(server.port(), test_keys());
        // True although a wait failed: join tells whether the script finished, the error list what
        // went wrong in it.
        EXPECT_TRUE(server.join());
        EXPECT_TRUE(has_error(server.errors(), "waiting for the token: timeout")) << server.report();
    }
    {
        peer::session_peer server({test_keys(), {}});
        server.start([](peer::session_peer& s) { s.accept().expect_token(); });
        test_client c(server.port(), test_keys());
        c.close(); // at once
        EXPECT_TRUE(server.join());
        EXPECT_TRUE(has_error(server.errors(), "waiting for the token: closed")) << server.report();
    }
}

TEST(BrokerPeer, GuestExchangeWithLogo) {
    peer::broker_peer broker;
    peer::guest_connect_request request;
    std::wstring log_line;
    peer::broker_answer answer;
    answer.session_id = 4711;
    answer.token = 99;
    answer.port[2] = 1234;
    answer.mail = L"m@x";
    answer.session_pw = test_keys().server;
    answer.client_pw = test_keys().client;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        request = peer::parse_guest_connect(l.expect_broker(peer::broker_id::guest_connect));
        l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
        // 2234 bytes in pieces of 1000 make 1000, 1000 and 234, followed by an empty message that
        // marks the end.
        l.send_logo(counting(2234), 1000);
        log_line = peer::parse_log_line(l.expect_broker(peer::broker_id::log_line));
        l.wait_closed();
    });

    test_client c(broker.port(), test_keys());
    c.send_raw(peer::frame_broker(6, {}));
    EXPECT_EQ(c.receive_raw(3), peer::from_hex("000306"));
    c.send_raw(peer::frame_broker(1, peer::from_hex("00000005 00001267 0003 610062006300 00")));
    const bytes head = c.receive_raw(3);
    ASSERT_EQ(head[2], 3);
    // The length includes the three bytes already read, so they are taken off before fetching the
    // rest.
    peer::reader r(c.receive_raw(static_cast<std::size_t>((head[0] << 8 | head[1]) - 3)));
    EXPECT_EQ(r.u8(), 0);
    r.u32();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.str(), "127.0.0.1");
        EXPECT_EQ(r.u16(), i == 2 ? 1234 : 0);
    }
    EXPECT_EQ(r.u32(), 4711u);
    EXPECT_EQ(r.u32(), 99u);
    r.u32();
    for (const wchar_t* text : {L"", L"", L"", L"m@x"}) EXPECT_EQ(r.wstr(), text);
    const bytes pw = r.raw(32);
    EXPECT_TRUE(std::equal(pw.begin(), pw.end(), answer.session_pw.begin()));
    r.raw(32);
    // Fails if bytes are left over, so an extra field in the answer would be noticed.
    r.end("guest answer");

    std::vector<std::size_t> chunks;
    for (;;) {
        const bytes h = c.receive_raw(3);
        // Fatal, so that a message of another kind ends the test instead of being counted as a
        // logo piece.
        ASSERT_EQ(h[2], 4);
        const std::size_t n = static_cast<std::size_t>((h[0] << 8 | h[1]) - 3);
        chunks.push_back(n);
        if (n == 0) break;
        c.receive_raw(n);
    }
    EXPECT_EQ(chunks, (std::vector<std::size_t>{1000, 1000, 234, 0}));
    c.send_raw(peer::frame_broker(5, peer::fields().wstr(L"(0 guest Bo) hi")));
    // Has to come before join(), because the script's last step waits for this close.
    c.close();

    EXPECT_TRUE(broker.join());
    EXPECT_EQ(broker.report(), "");
    EXPECT_EQ(request.session_id, 4711u);
    EXPECT_EQ(request.password, L"abc");
    EXPECT_EQ(log_line, L"(0 guest Bo) hi");
}

TEST(BrokerPeer, RecordsALengthBelowThree) {
    peer::broker_peer broker;
    broker.start([](peer::broker_peer& b) { b.accept().next_broker(); });
    test_client c(broker.port(), test_keys());
    // Length 2 cannot even cover the three header bytes; taking them off would leave a payload
    // size of -1.
    c.send_raw(peer::from_hex("000206"));
    EXPECT_TRUE(broker.join());
    EXPECT_TRUE(has_error(broker.errors(), "length 2 is below 3")) << broker.report();
}

// A plain OpenSSL client in the test: the handshake, the certificate it is shown, then one hello.
bytes tls_hello(std::uint16_t port, int max_version, bytes& sha1, bytes& sha256) {
    // SSL_set_fd does not take over the socket, so s keeps owning it and must outlive ssl.
    peer::tcp_socket s = peer::connect_loopback(port);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // 0 means the library's default range. Otherwise minimum and maximum are both set to the one
    // version, and the security level is lowered because OpenSSL refuses TLS 1.0 at higher levels.
    if (max_version) {
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, max_version);
        SSL_CTX_set_max_proto_version(ctx, max_version);
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, static_cast<int>(s.handle()));
    bytes answer;
    if (SSL_connect(ssl) == 1) {
        // The get1 call hands out a reference of its own, which X509_free below gives back.
        X509* cert = SSL_get1_peer_certificate(ssl);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        X509_digest(cert, EVP_sha1(), md, &n);
        sha1.assign(md, md + n);
        X509_digest(cert, EVP_sha256(), md, &n);
        sha256.assign(md, md + n);
        X509_free(cert);
        EXPECT_EQ(SSL_version(ssl), max_version ? max_version : TLS1_3_VERSION);
        const bytes hello = peer::frame_broker(6, {});
        if (SSL_write(ssl, hello.data(), static_cast<int>(hello.size())) == 3) {
            answer.resize(3);
            // A short read clears the answer, and a failed handshake or write leaves it empty, so
            // the caller's comparison fails in each case.
            if (SSL_read(ssl, answer.data(), 3) != 3) answer.clear();
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return answer;
}

TEST(PeerTls, AcceptsWithTheChosenCertificate) {
    const auto first = peer::tls_identity::generate("first.test");
    const auto second = peer::tls_identity::generate("second.test");
    // Loading the exported PEM must give the same certificate, shown by the equal SHA-256
    // fingerprint below.
    const auto again = peer::tls_identity::from_pem(first->certificate_pem(), first->key_pem());
    EXPECT_NE(first->sha1_fingerprint(), second->sha1_fingerprint());
    EXPECT_EQ(first->sha256_fingerprint(), again->sha256_fingerprint());
    EXPECT_EQ(first->sha1_fingerprint().size(), 20u);
    EXPECT_EQ(first->sha256_fingerprint().size(), 32u);

    peer::broker_peer broker({first});
    bool tls_seen = true;
    broker.start([&](peer::broker_peer& b) {
        for (int i = 0; i < 2; ++i) {
            auto l = b.accept();
            tls_seen = tls_seen && l.is_tls();
            l.serve_hello();
            l.close();
            // Set after the first link is done and before the loop's next accept, so the order of
            // identities here must match the order of clients below.
            b.set_identity(second); // the next link shows the other certificate
        }
    });
    // the second client speaks only TLS 1.0, as an old client may
    const std::pair<std::shared_ptr<peer::tls_identity>, int> clients[] = {{first, 0}, {second, TLS1_VERSION}};
    // The clients run one after the other, each finishing its hello before the next connects; the
    // fingerprints seen in the handshake tell which identity was shown.
    for (const auto& [id, version] : clients) {
        bytes sha1, sha256;
        EXPECT_EQ(tls_hello(broker.port(), version, sha1, sha256), peer::from_hex("000306"));
        EXPECT_EQ(sha1, id->sha1_fingerprint());
        EXPECT_EQ(sha256, id->sha256_fingerprint());
    }
    EXPECT_TRUE(broker.join());
    EXPECT_EQ(broker.report(), "");
    EXPECT_TRUE(tls_seen);
}

} // namespace
