// The client's packet streams and messages against the broker and session-server test peers,
// over real loopback TCP: what the client writes is what the peers parse, and what the peers
// send (written from the wire format alone) is what the client's readers understand.
#include "connection/socket.hpp"
#include "connection/socket_stream.hpp"
#include "foundation/field_codec.hpp"
#include "peer/broker_peer.hpp"
#include "peer/session_peer.hpp"
#include "protocol/broker_messages.hpp"
#include "protocol/crypto_stream.hpp"
#include "protocol/license_stream.hpp"
#include "protocol/session_messages.hpp"

#include "support/poll.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using peer::bytes;

using zv_test::poll_until;

void connect(ds::tcp_socket& s, std::uint16_t port) { ASSERT_TRUE(zv_test::connect_loopback(s, port)); }

// ds::exception is no std::exception: its message is named when one gets out
peer::basic_peer* current_peer = nullptr; // whose errors explain a failure

// current_peer has to be set before the call, and to a peer declared outside body, because
// unwinding destroys the locals of body before the handler runs. The && puts join() first, so the
// report is read after the peer's script has ended.
void guarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const ds::exception& e) {
        ADD_FAILURE() << "ds::exception: " << std::string(e.message.begin(), e.message.end())
                      << "\npeer: " << (current_peer && current_peer->join() ? current_peer->report() : std::string("?"));
    }
    // The peers are locals of the tests, so the pointer is cleared before the one it names goes
    // out of scope.
    current_peer = nullptr;
}

peer::keys test_keys() {
    peer::keys k;
    // The server key runs from 0x10 to 0x2F and the client key from 0x80 to 0x9F, so the two
    // differ in each byte.
    for (int i = 0; i < 32; ++i) k.server[i] = static_cast<std::uint8_t>(0x10 + i), k.client[i] = static_cast<std::uint8_t>(0x80 + i);
    return k;
}

// Follows an admission from the hello to the log line. The peer's script and the client go through
// the same steps in the same order and wait for each other, so a step added on one side needs its
// counterpart on the other.
TEST(PeerRoundTrip, BrokerGuestAdmissionWithLogo) {
    peer::broker_peer broker;
    current_peer = &broker;
    guarded([&] {
        bytes logo(2234);
        for (std::size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<std::uint8_t>(i * 7);
        peer::broker_answer answer;
        answer.session_id = 4711;
        answer.token = 0xCAFE0001;
        answer.port[2] = 9443;
        answer.title = L"Willkommen";
        answer.mail = L"a@b.example";
        answer.session_pw[0] = 0x55;
        // One key is marked in its first byte and the other in its last, so the checks below
        // notice keys that are swapped or shifted by a byte.
        answer.client_pw[31] = 0x66;

        // Filled in by the script and compared after join() has returned.
        peer::guest_connect_request seen;
        std::wstring log_line;
        broker.start([&](peer::broker_peer& b) {
            auto l = b.accept();
            l.serve_hello({1, 2, 3}); // a longer hello reply than the client knows
            seen = peer::parse_guest_connect(l.expect_broker(1));
            l.send_broker(3, peer::guest_answer(answer));
            l.send_logo(logo, 1000);
            log_line = peer::parse_log_line(l.expect_broker(5));
            // the client closes first: a close of ours could reach it while it is still stepping
            l.wait_closed();
        });

        ds::tcp_socket s(L"broker test");
        connect(s, broker.port());
        ds::socket_stream on_socket(&s);
        ds::license_stream stream(&on_socket);
        ds::ps::write_broker_hello(stream);
        ASSERT_TRUE(poll_until(s, [&] { return stream.receive_packet(); }));
        stream.expect(6);
        // The three bytes of the reply have to be used up, or the stream would not be at a header
        // when the guest answer arrives.
        stream.ignore_rest();

        ds::ps::guest_connect_request request;
        request.session_id = 4711;
        request.password = L"p\u00e4ss";
        ds::ps::write_guest_connect_request(stream, request);
        ASSERT_TRUE(poll_until(s, [&] { return stream.receive_packet(); }));
        stream.expect(3);
        ds::ps::guest_answer got;
        ds::ps::read_guest_answer(stream, got);
        EXPECT_EQ(got.answer, 0);
        EXPECT_EQ(got.SessionID, 4711u);
        EXPECT_EQ(got.token, 0xCAFE0001u);
        EXPECT_EQ(got.hostname3, "127.0.0.1");
        EXPECT_EQ(got.port3, 9443);
        EXPECT_EQ(got.Title, L"Willkommen");
        EXPECT_EQ(got.Text, L"");
        EXPECT_EQ(got.Mail, L"a@b.example");
        EXPECT_EQ(got.session_pw[0], 0x55);
        EXPECT_EQ(got.client_pw[31], 0x66);
        // The reader has taken the answer to its last byte; the first logo packet can be received
        // only from this state.
        EXPECT_EQ(stream.state(), ds::license_stream::waiting_header);

        zbk::raw_vector<unsigned char> collected;
        bool ended = false;
        // The logo comes as 1000, 1000 and 234 bytes, and the empty packet behind them ends the
        // loop. If poll_until gives up, ASSERT_TRUE leaves the lambda instead of going round
        // again.
        while (!ended) {
            ASSERT_TRUE(poll_until(s, [&] { return stream.receive_packet(); }));
            stream.expect(4);
            if (stream.release_if_empty()) ended = true;
            else ds::read_append(stream, collected, stream.remaining());
        }
        EXPECT_EQ(bytes(collected.begin(), collected.end()), logo);

        ds::ps::write_log_line(stream, L"guest joined");
        // Nothing answers the log line, so there is no packet to wait for; the send buffer has to
        // be empty before the disconnect, or the line might never reach the peer.
        ASSERT_TRUE(poll_until(s, [&] { return s.send_buffer().empty(); }));
        s.disconnect();
        ASSERT_TRUE(broker.join());
        EXPECT_EQ(broker.report(), "");
        EXPECT_EQ(seen.version, 5u);
        EXPECT_EQ(seen.session_id, 4711u);
        EXPECT_EQ(seen.password, L"p\u00e4ss");
        EXPECT_EQ(seen.last, 0);
        EXPECT_EQ(log_line, L"guest joined");
    });
}

// After the login the client sends six packets in a row, the peer answers with three, and a quit
// from each side ends the session. The script expects the types in the order of the client's
// writes, so the two lists have to be changed together.
TEST(PeerRoundTrip, SessionServerMessagesBothWays) {
    const peer::keys k = test_keys();
    peer::session_peer server({k, {}});
    current_peer = &server;
    guarded([&] {
        peer::login login;
        peer::packet key_packet, mice_packet, link_packet, offer_packet, image_packet, part_packet, quit_packet;
        server.start([&](peer::session_peer& p) {
            auto l = p.accept();
            // Covers the token, the hello and the connection request, and hands out 7 as the user
            // id, which the client finds in its reply.
            login = l.serve_login(7);
            key_packet = l.expect_packet(peer::ss::routed);
            mice_packet = l.expect_packet(peer::ss::routed);
            link_packet = l.expect_packet(peer::ss::items);
            offer_packet = l.expect_packet(peer::ss::items);
            image_packet = l.expect_packet(peer::ss::image);
            part_packet = l.expect_packet(peer::ss::image);
            l.send_packet(peer::ss::users, peer::fields().u8(0).u32(9).u16(3).wstr(L"Bob"));
            // a guest's mouse action, handed on to the host with the server's route byte
            l.send_packet(peer::ss::routed, peer::one_byte(peer::delivered),
                          peer::fields().u8(5).i16(100).i16(-20).u32(2).u32(0).u32(9));
            l.send_packet(peer::ss::items, peer::fields().u8(6).u8(1).u32(44).u8(1).u32(9).wstr(L"http://x.example/\u00e9"));
            quit_packet = l.expect_packet(peer::ss::quit);
            l.send_packet(peer::ss::quit, peer::one_byte(0));
            l.wait_closed();
        });

        ds::tcp_socket s(L"session test");
        connect(s, server.port());
        ds::socket_stream on_socket(&s);
        ds::crypto_ostream out(&on_socket);
        ds::crypto_istream in(&on_socket);
        out.set_server_key(k.server.data()), out.set_client_key(k.client.data());
        in.set_server_key(k.server.data()), in.set_client_key(k.client.data());

        const std::uint32_t token = 0x01020304;
        ds::put_u32(on_socket, token); // in plain, before the first packet
        ds::ps::write_hello(out);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        ASSERT_TRUE(in.expect(13, L"hello"));
        in.ignore_rest();
        ds::ps::connection_request request;
        request.client_type = ds::client_type::host;
        request.session_id = 4711;
        request.token = token;
        request.user_name = L"Anna \u0416";
        ds::ps::write_connection_request(out, request);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        ASSERT_TRUE(in.expect(0, L"connection reply"));
        ds::ps::connection_reply reply;
        ds::ps::read_connection_reply(in, reply);
        EXPECT_EQ(reply.answer, 0);
        EXPECT_EQ(reply.user_id, 7u);

        ds::ps::keyboard_action key;
        key.action.type = ds::keyboard_action::KEY_DOWN;
        key.action.virtual_key = 65;
        key.action.key_data = 0x001E0001;
        key.user_id = 7;
        ds::ps::write_keyboard_action(out, key);
        ds::ps::write_mice(out, {ds::ps::mouse_entry(1, {10, 20}, L"a"), ds::ps::mouse_entry(2, ds::no_position, L"")});
        ds::ps::write_linkpush(out, 1, 0, L"http://x.example/");
        ds::ps::write_file_offer(out, L"report.pdf", 1234, 0);
        ds::ps::full_image full;
        full.width = 1920, full.height = 1080, full.parts = 10;
        ds::ps::write_full_image(out, full);
        ds::ps::image_part part;
        // data_size announces the three bytes that are written by hand below; the header writer
        // leaves the packet open for them, and end_packet closes it.
        part.packet_number = 3, part.grab_size = 4, part.part_index = 5, part.data_size = 3;
        ds::ps::write_image_part_header(out, part);
        const unsigned char data[3] = {0xAA, 0xBB, 0xCC};
        out.write(data, 3);
        out.end_packet(4);

        // The peer sends this only after the sixth packet above has arrived, so a write missing
        // there would show up here as a wait without result.
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        unsigned char sub = 0;
        in.read(&sub, 1);
        ASSERT_EQ(sub, 0);
        ds::ps::user_joined joined;
        ds::ps::read_user_joined(in, joined);
        EXPECT_EQ(joined.user_id, 9u);
        EXPECT_EQ(joined.value, 3);
        EXPECT_EQ(joined.name, L"Bob");

        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        unsigned char direction = 0;
        // The direction is the only byte of the server part, so the next read takes the sub-id
        // from the client part.
        in.read(&direction, 1);
        EXPECT_EQ(direction, 2);
        in.read(&sub, 1);
        ASSERT_EQ(sub, 5);
        ds::ps::mouse_action action;
        ds::ps::read_mouse_action(in, action);
        EXPECT_EQ(action.position.x, 100);
        EXPECT_EQ(action.position.y, -20);
        EXPECT_EQ(action.button, 2u);
        EXPECT_EQ(action.user_id, 9);

        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        in.read(&sub, 1);
        ASSERT_EQ(sub, 6);
        ds::ps::linkpush link;
        ds::ps::read_linkpush(in, link);
        EXPECT_EQ(link.item_id, 44u);
        EXPECT_EQ(link.sender_id, 9u);
        EXPECT_EQ(link.text, L"http://x.example/\u00e9");

        // Sent after the peer's three packets have been read, so that the next packet to come is
        // the quit reply.
        ds::ps::write_quit(out);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        EXPECT_TRUE(in.expect(16, L"quit reply"));
        in.ignore_rest();

        s.disconnect();
        ASSERT_TRUE(server.join());
        EXPECT_EQ(server.report(), "");
        EXPECT_EQ(login.token, token);
        EXPECT_FALSE(login.reconnected);
        EXPECT_EQ(login.request.client_type, 0);
        EXPECT_EQ(login.request.session_id, 4711u);
        EXPECT_EQ(login.request.user_name, L"Anna \u0416");
        EXPECT_EQ(peer::parse_route(key_packet.server).direction, 1);
        // Sub-id 6, then four u32 with the high byte first: 65 as 0x41, the key data 0x001E0001, 1
        // for KEY_DOWN and the user 7. The outer parentheses keep the commas from splitting the
        // macro's arguments.
        EXPECT_EQ(key_packet.client, (bytes{6, 0, 0, 0, 0x41, 0, 0x1E, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}));
        EXPECT_EQ(peer::parse_route(mice_packet.server).direction, 0);
        // Sub-id, a two-byte count and two entries of id, position, text length and text: 12 bytes
        // for "a" and 10 for the empty name, 25 in all.
        EXPECT_EQ(mice_packet.client.size(), 1u + 2 + (4 + 4 + 2 + 2) + (4 + 4 + 2));
        // Sub-id 0, the kind 1 and a u32 receiver of 0; the text is in the client part.
        EXPECT_EQ(link_packet.server, (bytes{0, 1, 0, 0, 0, 0}));
        // A two-byte length and 17 characters of two bytes each, 36 in all.
        EXPECT_EQ(link_packet.client.size(), 2u + 2 * 17);
        EXPECT_TRUE(offer_packet.client.empty());
        const peer::full_image f = peer::parse_full_image(image_packet);
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 1080);
        EXPECT_EQ(f.parts, 10);
        const peer::image_part ip = peer::parse_image_part(part_packet);
        EXPECT_EQ(ip.packet_number, 3u);
        EXPECT_EQ(ip.part_index, 5);
        EXPECT_EQ(ip.data, (bytes{0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(quit_packet.server, bytes{0});
    });
}

// A reconnect takes the place of no step: the hello comes before it, and the connection request
// still follows. serve_login goes through the whole sequence and records in login whether a
// reconnect request was among it.
TEST(PeerRoundTrip, ReconnectRequestAfterTheHello) {
    const peer::keys k = test_keys();
    peer::session_peer server({k, {}});
    current_peer = &server;
    guarded([&] {
        peer::login login;
        server.start([&](peer::session_peer& p) {
            auto l = p.accept();
            login = l.serve_login(3);
            l.wait_closed();
        });
        ds::tcp_socket s(L"reconnect test");
        connect(s, server.port());
        ds::socket_stream on_socket(&s);
        ds::crypto_ostream out(&on_socket);
        ds::crypto_istream in(&on_socket);
        out.set_server_key(k.server.data()), out.set_client_key(k.client.data());
        in.set_server_key(k.server.data()), in.set_client_key(k.client.data());
        ds::put_u32(on_socket, 77u);
        ds::ps::write_hello(out);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        in.ignore_rest();
        ds::ps::reconnect_request again;
        again.client_type = ds::client_type::guest;
        again.session_id = 12345;
        // The id the client claims to have had before. It equals the 3 given to serve_login, so
        // the reply further down has to name the same user.
        again.user_id = 3;
        ds::ps::write_reconnect_request(out, again);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        EXPECT_TRUE(in.expect(15, L"reconnect reply"));
        in.ignore_rest();
        ds::ps::connection_request request;
        request.client_type = ds::client_type::guest;
        request.session_id = 12345;
        // The same token as the one sent in plain at the start of the connection.
        request.token = 77;
        ds::ps::write_connection_request(out, request);
        ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        ds::ps::connection_reply reply;
        ds::ps::read_connection_reply(in, reply);
        EXPECT_EQ(reply.user_id, 3u);
        s.disconnect();
        ASSERT_TRUE(server.join());
        EXPECT_EQ(server.report(), "");
        EXPECT_TRUE(login.reconnected);
        EXPECT_EQ(login.reconnect.session_id, 12345u);
        EXPECT_EQ(login.reconnect.own_user_id, 3u);
    });
}

} // namespace
