// Every session-server and broker message across loopback TCP, one table per direction: what the
// client's writers send is compared with bytes built from the field lists, and bytes built from the
// field lists are read back through the client's readers (or in place, through the field codecs).
#include "connection/socket.hpp"
#include "connection/socket_stream.hpp"
#include "foundation/exception.hpp"
#include "foundation/field_codec.hpp"
#include "peer/broker_peer.hpp"
#include "peer/session_peer.hpp"
#include "protocol/broker_messages.hpp"
#include "protocol/crypto_stream.hpp"
#include "protocol/license_stream.hpp"
#include "protocol/session_messages.hpp"

#include "support/poll.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peer::bytes;
using peer::fields;

using zv_test::poll_until;

// Hands the helper's result back as a bool, so that the calling lambda can put it into ASSERT_TRUE
// and return at once; an ASSERT_ in here would end this helper alone.
bool connect(ds::tcp_socket& s, std::uint16_t port) { return zv_test::connect_loopback(s, port); }

using zv_test::narrow;

// ds::exception is no std::exception: one case's is reported under its name and the table goes on
void attempt(const std::string& name, const std::function<void()>& body) {
    try {
        // An ASSERT_ that fails inside body returns from that lambda and no further, so the loop
        // calling attempt goes on after it just as it does after an exception.
        body();
    } catch (const ds::exception& e) {
        ADD_FAILURE() << name << ": ds::exception: " << narrow(e.message);
    }
}

// the same around a whole test, naming what the peer recorded
void guarded(peer::basic_peer& p, const std::function<void()>& body) {
    try {
        body();
    } catch (const ds::exception& e) {
        // The socket and streams that body declared are already destroyed by unwinding when this
        // runs. join() comes before report(), so that the peer's findings are read once its script
        // has ended; where join() returns false, a "?" stands in for them.
        ADD_FAILURE() << "ds::exception: " << narrow(e.message) << "\npeer: " << (p.join() ? p.report() : std::string("?"));
    }
}

// Gives both ends of a test the same pair of keys: the server key runs from 0x21 to 0x40, the
// client key from 0xA0 to 0xBF. The ranges do not overlap, so keys set the wrong way round differ
// in each byte.
peer::keys test_keys() {
    peer::keys k;
    for (int i = 0; i < 32; ++i) k.server[i] = static_cast<std::uint8_t>(0x21 + i), k.client[i] = static_cast<std::uint8_t>(0xA0 + i);
    return k;
}

// Both directions use the one pair that the peer was constructed with. The tests call this
// straight after constructing the streams, before a packet is written or received.
void set_keys(ds::crypto_ostream& out, ds::crypto_istream& in, const peer::keys& k) {
    out.set_server_key(k.server.data()), out.set_client_key(k.client.data());
    in.set_server_key(k.server.data()), in.set_client_key(k.client.data());
}

// Reads a one-byte field in place, and takes the sub-id off in front of the readers that start
// behind it. It serves both the session and the broker tests, since either stream can be passed as
// istream_base.
std::uint8_t u8(ds::istream_base& s) {
    std::uint8_t v = 0;
    s.read(&v, 1);
    return v;
}

// Goes through the field codec, so the byte order is decided there and not by this test.
std::uint32_t u32(ds::istream_base& s) {
    std::uint32_t v = 0;
    ds::get_u32(s, v);
    return v;
}

// a type 7 as the server hands it on: direction {2}, then the sub-id in the client part
std::uint8_t delivered_sub_id(ds::crypto_istream& in) {
    // EXPECT_EQ and not ASSERT_EQ, because ASSERT_ needs a function returning void; after a wrong
    // direction the sub-id is still read and returned. The first byte uses up the server part, so
    // the second read comes from the client part.
    EXPECT_EQ(u8(in), peer::delivered);
    return u8(in);
}

// The first accented letter fits into one byte, U+0416 does not: a codec that kept the low byte
// alone would turn it into 0x16, and the comparison would show it.
const std::wstring name = L"Anna \u00e9\u0416";
// Six bytes with a zero at the third place, so that code treating them as a terminated string
// would stop after two. The length also stands as a literal 6 in the image part rows of both
// session tables; change them together.
const bytes file_data = {0xDE, 0xAD, 0x00, 0xBE, 0xEF, 0x7F};

// ---- session server ----

struct outgoing {
    std::string name;
    // Must send exactly one packet: the peer reads as many packets as there are rows, and they are
    // matched by position.
    std::function<void(ds::crypto_ostream&)> write;
    std::uint8_t type;
    // The two parts are compared separately, so a field written into the wrong part is noticed
    // even if the bytes taken together are the same.
    bytes server, client;
};

// The client writes the rows one after the other without waiting for replies, while the peer
// stores one packet per row; the comparison follows once both have finished. A further message
// needs just another row, with its fields in wire order.
TEST(PeerMessages, SessionClientToServer) {
    using namespace ds::ps;
    ds::ps::new_mouse pointer;
    // The receiver, 5, goes into the server part behind the route byte, while id, name and
    // position go into the client part; row 7/1 expects this split. That row's lambda holds
    // pointer by reference, so it has to live until the rows are written.
    pointer.id = 12, pointer.name = name, pointer.position = {-7, 640}, pointer.receiver = 5;
    // Messages for the host carry this single route byte. The other type 7 rows have a 0 and then
    // a u32 receiver, which is 5 where the writer is given one and 0 where it takes none.
    const bytes route_to_host = fields().u8(1);
    // The expected bytes include values that the caller does not pass: in row 0 these are the 1,
    // 1, 0, 0 and 65535 between token and name. A change to such a default shows up here as a
    // change on the wire.
    const std::vector<outgoing> table = {
        {"0 connection request",
         [](ds::crypto_ostream& o) { write_connection_request(o, {ds::client_type::headless_guest, 4711, 0x01020304, name}); },
         0, fields().u8(2).u32(4711).u32(0x01020304).u8(1).u8(1).u8(0).u16(0).u16(65535).wstr(name), {}},
        {"2 open", [](ds::crypto_ostream& o) { write_open_close_session(o, true); }, 2, fields().u8(1), {}},
        {"2 close", [](ds::crypto_ostream& o) { write_open_close_session(o, false); }, 2, fields().u8(0), {}},
        {"4/0 full image", [](ds::crypto_ostream& o) { write_full_image(o, {1920, 1080, 10}); }, 4, fields().u8(0),
         fields().u16(1920).u16(1080).u8(10)},
        {"4/1 image part",
         [](ds::crypto_ostream& o) {
             // The header writer leaves the packet open; the caller appends the data and ends it.
             // The header takes 4 + 4 + 1 + 4 bytes and the data six, which makes 19 in the client
             // part. 70000 does not fit into 16 bits, so a grab size cut short would show.
             write_image_part_header(o, {3, 70000, 5, static_cast<std::uint32_t>(file_data.size())});
             o.write(file_data.data(), static_cast<std::uint32_t>(file_data.size()));
             o.end_packet(4);
         },
         4, fields().u8(1), fields().u32(3).u32(70000).u8(5).u32(6).raw(file_data)},
        {"4/2 end of frame",
         [](ds::crypto_ostream& o) {
             // No message writer is called here, so the sub-id is written by hand. A write at the
             // start of a packet lands in the server part, whereas after write_image_part_header
             // or write_file_data_begin the same call fills the client part.
             const std::uint8_t sub = 2;
             o.write(&sub, 1);
             o.end_packet(4);
         },
         4, fields().u8(2), {}},
        {"5/2 kick", [](ds::crypto_ostream& o) { write_kick_user(o, 0x0A0B0C0D); }, 5, fields().u8(2).u32(0x0A0B0C0D), {}},
        {"5/3 allow web guests", [](ds::crypto_ostream& o) { write_allow_web_guests(o, true); }, 5, fields().u8(3).u8(1), {}},
        {"6/0 switch view request", [](ds::crypto_ostream& o) { write_switch_view_request(o, 9, 16); }, 6,
         fields().u8(0).u32(9).u8(16), {}},
        {"6/2 switch view end", [](ds::crypto_ostream& o) { write_switch_view_end(o); }, 6, fields().u8(2), {}},
        {"6/4 switch view accept", [](ds::crypto_ostream& o) { write_switch_view_accept(o); }, 6, fields().u8(4), {}},
        {"7/0 pointer position", [](ds::crypto_ostream& o) { write_mouse_position(o, {{-5, 300}, 9}); }, 7, route_to_host,
         fields().u8(0).i16(-5).i16(300).u32(9)},
        {"7/1 new pointer", [&](ds::crypto_ostream& o) { write_new_mouse(o, pointer); }, 7, fields().u8(0).u32(5),
         fields().u8(1).u32(12).wstr(name).i16(-7).i16(640)},
        {"7/2 all pointers",
         [](ds::crypto_ostream& o) { write_mice(o, {mouse_entry(1, {10, 20}, L"a"), mouse_entry(2, ds::no_position, L"")}); },
         7, fields().u8(0).u32(0),
         fields().u8(2).u16(2).u32(1).i16(10).i16(20).wstr(L"a").u32(2).i16(-32768).i16(-32768).wstr(L"")},
        {"7/3 remove pointer", [](ds::crypto_ostream& o) { write_remove_mouse(o, 12); }, 7, fields().u8(0).u32(0),
         fields().u8(3).u32(12)},
        {"7/4 allow input", [](ds::crypto_ostream& o) { write_allow_mouse(o, 5, true); }, 7, fields().u8(0).u32(5),
         fields().u8(4).u8(1)},
        {"7/5 mouse action",
         [](ds::crypto_ostream& o) { write_mouse_action(o, {{100, -20}, ds::mouse_action::WHEEL, 0xFF880000, 9}); }, 7,
         route_to_host, fields().u8(5).i16(100).i16(-20).u32(7).u32(0xFF880000).u32(9)},
        {"7/6 key action",
         [](ds::crypto_ostream& o) { write_keyboard_action(o, {{ds::keyboard_action::KEY_UP, 65, 0x001E0001}, 7}); }, 7,
         route_to_host, fields().u8(6).u32(65).u32(0x001E0001).u32(2).u32(7)},
        {"8/0 link", [](ds::crypto_ostream& o) { write_linkpush(o, 1, 0, L"http://x.example/\u00e9"); }, 8,
         fields().u8(0).u8(1).u32(0), fields().wstr(L"http://x.example/\u00e9")},
        {"8/0 clipboard to one guest", [](ds::crypto_ostream& o) { write_linkpush(o, 0, 9, L"two\r\nlines"); }, 8,
         fields().u8(0).u8(0).u32(9), fields().wstr(L"two\r\nlines")},
        {"8/1 file offer", [](ds::crypto_ostream& o) { write_file_offer(o, L"report \u00e9.pdf", 1234567, 0); }, 8,
         fields().u8(1).wstr(L"report \u00e9.pdf").u32(1234567).u32(0), {}},
        {"8/3 file data",
         [](ds::crypto_ostream& o) {
             write_file_data_begin(o);
             o.write(file_data.data(), static_cast<std::uint32_t>(file_data.size()));
             o.end_packet(8);
         },
         8, fields().u8(3), file_data},
        {"8/3 end of file",
         [](ds::crypto_ostream& o) {
             // Ending the packet straight after its beginning leaves the client part empty, and
             // that alone tells the end of the file from a piece of data: the sub-id is 3 for
             // both.
             write_file_data_begin(o);
             o.end_packet(8);
         },
         8, fields().u8(3), {}},
        {"8/4 cancel file send", [](ds::crypto_ostream& o) { write_cancel_file_send(o); }, 8, fields().u8(4), {}},
        {"8/7 fetch file", [](ds::crypto_ostream& o) { write_fetch_file(o, 44); }, 8, fields().u8(7).u32(44), {}},
        {"8/9 abort fetch", [](ds::crypto_ostream& o) { write_abort_fetch(o); }, 8, fields().u8(9), {}},
        {"8/11 remove file", [](ds::crypto_ostream& o) { write_remove_file(o, 0x80000001); }, 8, fields().u8(11).u32(0x80000001), {}},
        {"10/0 request web guest", [](ds::crypto_ostream& o) { write_request_webguest(o, name); }, 10,
         fields().u8(0).wstr(name), {}},
        {"10/5 web guest left", [](ds::crypto_ostream& o) { write_webguest_left(o, 77); }, 10, fields().u8(5).u32(77), {}},
        {"13 hello", [](ds::crypto_ostream& o) { write_hello(o); }, 13, fields().u8(0), {}},
        {"14 reconnect request", [](ds::crypto_ostream& o) { write_reconnect_request(o, {ds::client_type::guest, 12345, 3}); },
         14, fields().u8(1).u32(12345).u32(3), {}},
        {"16 quit", [](ds::crypto_ostream& o) { write_quit(o); }, 16, fields().u8(0), {}},
        {"17 keepalive", [](ds::crypto_ostream& o) { write_keepalive(o); }, 17, fields().u8(0), {}},
    };

    const peer::keys k = test_keys();
    peer::session_peer server({k, {}});
    // Sized before the peer starts: its length tells the script how many packets to take, and the
    // script assigns to elements that are already there.
    std::vector<peer::packet> got(table.size());
    std::uint32_t token = 0;
    // The script runs alongside the client and reaches got and token by reference, so the test
    // looks at neither before join() has returned.
    server.start([&](peer::session_peer& p) {
        auto l = p.accept();
        l.ignore_types({}); // the keepalive is one of the cases
        token = l.expect_token();
        for (auto& g : got) g = l.next_packet();
        l.send_packet(peer::ss::quit, peer::one_byte(0)); // all in: the client may close
        l.wait_closed();
    });
    guarded(server, [&] {
        ds::tcp_socket s(L"session writers");
        ASSERT_TRUE(connect(s, server.port()));
        ds::socket_stream on_socket(&s);
        ds::crypto_ostream out(&on_socket);
        ds::crypto_istream in(&on_socket);
        set_keys(out, in, k);
        // The token goes straight onto the socket stream, past out, because it stands in front of
        // the first packet and belongs to none. The peer takes it with expect_token before it
        // looks for packets.
        ds::put_u32(on_socket, 0x01020304u);
        for (const auto& c : table) attempt(c.name, [&] { c.write(out); });
        // Waits for the quit packet that the peer sends after reading the last row; disconnecting
        // earlier could cut off rows still on their way. EXPECT_ and not ASSERT_, so that the
        // disconnect the peer is waiting for follows in either case.
        EXPECT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
        s.disconnect();
    });
    ASSERT_TRUE(server.join());
    EXPECT_EQ(server.report(), "");
    EXPECT_EQ(token, 0x01020304u);
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(got[i].head.type, table[i].type);
        // Compared as hex text, so that a failure prints both byte sequences and the field that
        // differs can be found by its position.
        EXPECT_EQ(peer::hex(got[i].server), peer::hex(table[i].server));
        EXPECT_EQ(peer::hex(got[i].client), peer::hex(table[i].client));
    }
}

struct incoming {
    std::string name;
    std::uint8_t type;
    bytes server, client;
    // Called with a whole packet received, and has to read it to its end, including fields that it
    // does not check: the loop below expects the stream back at waiting_header.
    std::function<void(ds::crypto_istream&)> read;
};

// The peer sends each row's bytes, and the row's lambda checks what the reader makes of them. Both
// ends walk the same table in the same order, so it is complete before the peer starts and is not
// changed afterwards.
TEST(PeerMessages, SessionServerToClient) {
    using namespace ds::ps;
    std::vector<incoming> table;
    // The bytes behind the user id have no check of their own, but the reader still has to consume
    // them, or the state check after the row fails. The lambda holds answer by value, since the
    // loop variable is gone when the row runs.
    for (std::uint8_t answer : {0, 2, 3, 7})
        table.push_back({"reply to 0, answer " + std::to_string(answer), 0,
                         fields().u8(answer).u32(7).u8(1).u8(2).u8(3).u16(0xBEEF), {}, [answer](ds::crypto_istream& in) {
                             connection_reply r;
                             read_connection_reply(in, r);
                             EXPECT_EQ(r.answer, answer);
                             EXPECT_EQ(r.user_id, 7u);
                         }});
    table.push_back({"3/0 full image request", 3, fields().u8(0), {}, [](ds::crypto_istream& in) { EXPECT_EQ(u8(in), 0); }});
    table.push_back({"4/0 full image", 4, fields().u8(0), fields().u16(1920).u16(1080).u8(10), [](ds::crypto_istream& in) {
                         // The sub-id is taken off here because read_full_image starts behind it.
                         // If it is wrong, ASSERT_EQ leaves the lambda with the packet half read,
                         // and the loop below discards the rest.
                         ASSERT_EQ(u8(in), image_packet_type::full_image);
                         full_image r;
                         read_full_image(in, r);
                         EXPECT_EQ(r.width, 1920);
                         EXPECT_EQ(r.height, 1080);
                         EXPECT_EQ(r.parts, 10);
                     }});
    table.push_back({"4/1 image part", 4, fields().u8(1), fields().u32(3).u32(70000).u8(5).u32(6).raw(file_data),
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), image_packet_type::image_part);
                         image_part r;
                         read_image_part(in, r);
                         EXPECT_EQ(r.packet_number, 3u);
                         EXPECT_EQ(r.grab_size, 70000u);
                         EXPECT_EQ(r.part_index, 5);
                         EXPECT_EQ(r.data_size, 6u);
                         // data_size is what the header claims, this is what the packet really
                         // holds; both have to be 6. It is checked before read_append, which is
                         // told to take exactly this many bytes.
                         ASSERT_EQ(in.remaining_client_read(), file_data.size());
                         zbk::raw_vector<unsigned char> data;
                         ds::read_append(in, data, in.remaining_client_read());
                         EXPECT_EQ(bytes(data.begin(), data.end()), file_data);
                     }});
    table.push_back({"5/0 user joined", 5, fields().u8(0).u32(9).u16(0xBEEF).wstr(name), {}, [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 0);
                         user_joined r;
                         read_user_joined(in, r);
                         EXPECT_EQ(r.user_id, 9u);
                         // The two bytes differ, so a reader that swapped them would give 0xEFBE.
                         EXPECT_EQ(r.value, 0xBEEF);
                         EXPECT_EQ(r.name, name);
                     }});
    table.push_back({"5/1 user left", 5, fields().u8(1).u32(0x80000009), {}, [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 1);
                         EXPECT_EQ(u32(in), 0x80000009u);
                     }});
    table.push_back({"6/1 switch view", 6, fields().u8(1).u8(16), {}, [](ds::crypto_istream& in) {
                         switch_view_packet r;
                         // This reader takes the sub-id itself, so no u8(in) comes before it as it
                         // does in the neighbouring rows.
                         read_switch_view_packet(in, r);
                         EXPECT_EQ(r.sub_id, 1);
                         EXPECT_EQ(r.bits, 16);
                     }});
    table.push_back({"6/3 switched view ended", 6, fields().u8(3), {}, [](ds::crypto_istream& in) {
                         switch_view_packet r;
                         read_switch_view_packet(in, r);
                         EXPECT_EQ(r.sub_id, 3);
                         // The packet ends after the sub-id, so there is no byte to fill bits from
                         // and it has to be 0.
                         EXPECT_EQ(r.bits, 0);
                     }});
    // The server part that the type 7 rows share. Their sub-id opens the client part, whereas
    // types 4, 5 and 8 carry theirs in the server part.
    const bytes delivered = peer::one_byte(peer::delivered);
    table.push_back({"7/0 pointer position", 7, delivered, fields().u8(0).i16(-5).i16(300).u32(9), [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 0);
                         mouse_position r;
                         read_mouse_position(in, r);
                         // The extra parentheses keep the comma inside the braces from splitting
                         // the macro's arguments.
                         EXPECT_EQ(r.position, (ds::point{-5, 300}));
                         EXPECT_EQ(r.user_id, 9);
                     }});
    table.push_back({"7/1 new pointer", 7, delivered, fields().u8(1).u32(12).wstr(name).i16(-32768).i16(-32768),
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 1);
                         ds::user_mouse r;
                         read_new_mouse(in, r);
                         EXPECT_EQ(r.id, 12);
                         EXPECT_EQ(r.name, name);
                         // The pair -32768, -32768, the lowest value of a signed 16-bit field, has
                         // to come out equal to no_position.
                         EXPECT_EQ(r.position, ds::no_position);
                     }});
    table.push_back({"7/2 all pointers", 7, delivered,
                     fields().u8(2).u16(2).u32(1).i16(10).i16(20).wstr(L"a").u32(2).i16(-32768).i16(-32768).wstr(L""),
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 2);
                         std::vector<mouse_entry> mice(1); // appended to
                         read_mice(in, mice);
                         // One entry was there already and the packet's count says two, hence
                         // three; the packet's own entries start at index 1.
                         ASSERT_EQ(mice.size(), 3u);
                         EXPECT_EQ(mice[1].id, 1u);
                         EXPECT_EQ(mice[1].position, (ds::point{10, 20}));
                         EXPECT_EQ(mice[1].name, L"a");
                         EXPECT_EQ(mice[2].id, 2u);
                         EXPECT_EQ(mice[2].position, ds::no_position);
                         EXPECT_EQ(mice[2].name, L"");
                     }});
    table.push_back({"7/3 remove pointer", 7, delivered, fields().u8(3).u32(12), [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 3);
                         EXPECT_EQ(u32(in), 12u);
                     }});
    table.push_back({"7/4 allow input", 7, delivered, fields().u8(4).u8(1), [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 4);
                         EXPECT_EQ(u8(in), 1);
                     }});
    table.push_back({"7/5 mouse action", 7, delivered, fields().u8(5).i16(100).i16(-20).u32(7).u32(0xFF880000).u32(9),
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 5);
                         mouse_action r;
                         read_mouse_action(in, r);
                         EXPECT_EQ(r.position, (ds::point{100, -20}));
                         EXPECT_EQ(r.button, ds::mouse_action::WHEEL);
                         EXPECT_EQ(r.data, 0xFF880000u);
                         EXPECT_EQ(r.user_id, 9);
                     }});
    // On the wire the key comes first, then the key data, the type and the user. The struct has
    // the type in front, as the initializer in the writers' table shows, so a reader going by the
    // struct's order would take 65 for the type.
    table.push_back({"7/6 key action", 7, delivered, fields().u8(6).u32(65).u32(0x001E0001).u32(1).u32(7),
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(delivered_sub_id(in), 6);
                         keyboard_action r;
                         read_keyboard_action(in, r);
                         EXPECT_EQ(r.action.virtual_key, 65u);
                         EXPECT_EQ(r.action.key_data, 0x001E0001u);
                         EXPECT_EQ(r.action.type, ds::keyboard_action::KEY_DOWN);
                         EXPECT_EQ(r.user_id, 7u);
                     }});
    // No EXPECT_ looks at the trailing 0xAA. A reader that stopped after the file id would leave
    // this byte over and fail the state check.
    table.push_back({"8/2 file send answer", 8, fields().u8(2).u8(3).u32(44).u8(0xAA), {}, [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 2);
                         file_send_answer r;
                         read_file_send_answer(in, r);
                         EXPECT_EQ(r.code, 3);
                         EXPECT_EQ(r.file_id, 44u);
                     }});
    // Three u32 fields stand side by side, so they get different values, 44, 1234567 and 9; a
    // reader that mixed up their order would fail.
    table.push_back({"8/5 file offered", 8, fields().u8(5).wstr(L"report \u00e9.pdf").u32(44).u32(1234567).u32(9), {},
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 5);
                         file_offer r;
                         read_file_offer(in, r);
                         EXPECT_EQ(r.name, L"report \u00e9.pdf");
                         EXPECT_EQ(r.file_id, 44u);
                         EXPECT_EQ(r.size, 1234567u);
                         EXPECT_EQ(r.sender_id, 9u);
                     }});
    // An incoming link has its text in the server part, while the outgoing one in the writers'
    // table has it in the client part.
    table.push_back({"8/6 link", 8, fields().u8(6).u8(1).u32(45).u8(1).u32(9).wstr(L"http://x.example/\u00e9"), {},
                     [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 6);
                         linkpush r;
                         read_linkpush(in, r);
                         EXPECT_EQ(r.kind, 1);
                         EXPECT_EQ(r.item_id, 45u);
                         EXPECT_EQ(r.flag, 1);
                         EXPECT_EQ(r.sender_id, 9u);
                         EXPECT_EQ(r.text, L"http://x.example/\u00e9");
                     }});
    for (std::uint8_t answer : {0, 1})
        table.push_back({"8/8 fetch answer " + std::to_string(answer), 8, fields().u8(8).u8(answer), {},
                         [answer](ds::crypto_istream& in) {
                             ASSERT_EQ(u8(in), 8);
                             EXPECT_EQ(u8(in), answer);
                         }});
    table.push_back({"8/10 file data", 8, fields().u8(10), file_data, [](ds::crypto_istream& in) {
                         EXPECT_FALSE(in.client_part_empty());
                         ASSERT_EQ(u8(in), 10);
                         ASSERT_EQ(in.remaining_client_read(), file_data.size());
                         zbk::raw_vector<unsigned char> data;
                         ds::read_append(in, data, in.remaining_client_read());
                         EXPECT_EQ(bytes(data.begin(), data.end()), file_data);
                     }});
    table.push_back({"8/10 end of file", 8, fields().u8(10), {}, [](ds::crypto_istream& in) {
                         // Asked before the sub-id is read, because that byte is the packet's last
                         // and reading it finishes the packet.
                         EXPECT_TRUE(in.client_part_empty());
                         EXPECT_EQ(u8(in), 10);
                     }});
    table.push_back({"8/12 item removed", 8, fields().u8(12).u32(44), {}, [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 12);
                         EXPECT_EQ(u32(in), 44u);
                     }});
    // Type 9 has no sub-id, so the reader starts at the packet's first byte.
    for (std::uint8_t status : {0, 1, 2})
        table.push_back({"9 connection quality " + std::to_string(status), 9, fields().u32(0x01000009).u8(status), {},
                         [status](ds::crypto_istream& in) {
                             connection_problem r;
                             read_user_connection_problem(in, r);
                             EXPECT_EQ(r.user_id, 0x01000009u);
                             EXPECT_EQ(r.status, status);
                         }});
    table.push_back({"10/1", 10, fields().u8(1).u8(0x81), {}, [](ds::crypto_istream& in) {
                         ASSERT_EQ(u8(in), 1);
                         EXPECT_EQ(u8(in), 0x81);
                     }});
    // The sub-id is added to the value to make the two rows differ: 0x01020306 for 2 and
    // 0x01020308 for 4.
    for (std::uint8_t sub : {2, 4})
        table.push_back({"10/" + std::to_string(sub), 10, fields().u8(sub).u32(0x01020304u + sub), {},
                         [sub](ds::crypto_istream& in) {
                             ASSERT_EQ(u8(in), sub);
                             EXPECT_EQ(u32(in), 0x01020304u + sub);
                         }});
    table.push_back({"10/3 web guests off", 10, fields().u8(3), {}, [](ds::crypto_istream& in) { EXPECT_EQ(u8(in), 3); }});
    // The byte is read but not compared; what the row shows is that the packet is used up after
    // it.
    table.push_back({"11 may draw", 11, fields().u8(0x5A), {}, [](ds::crypto_istream& in) { u8(in); }});
    for (std::uint8_t reason : {0, 1, 2})
        table.push_back({"12 reason " + std::to_string(reason), 12, fields().u8(reason), {},
                         [reason](ds::crypto_istream& in) { EXPECT_EQ(u8(in), reason); }});
    for (std::uint8_t reply : {13, 15, 16})
        table.push_back({std::to_string(reply) + " reply", reply, fields().u8(0x5A), {}, [](ds::crypto_istream& in) { u8(in); }});

    const peer::keys k = test_keys();
    peer::session_peer server({k, {}});
    server.start([&](peer::session_peer& p) {
        auto l = p.accept();
        l.expect_token();
        for (const auto& c : table) l.send_packet(c.type, c.server, c.client);
        l.wait_closed();
    });
    guarded(server, [&] {
        ds::tcp_socket s(L"session readers");
        ASSERT_TRUE(connect(s, server.port()));
        ds::socket_stream on_socket(&s);
        ds::crypto_ostream out(&on_socket);
        ds::crypto_istream in(&on_socket);
        set_keys(out, in, k);
        ds::put_u32(on_socket, 0x01020304u);
        for (const auto& c : table) {
            SCOPED_TRACE(c.name);
            // ASSERT_, because without a packet the remaining rows have nothing to read. It leaves
            // the lambda passed to guarded, and the checks behind that call still run.
            ASSERT_TRUE(poll_until(s, [&] { return in.receive_packet(); }));
            EXPECT_EQ(in.packet_type(), c.type);
            attempt(c.name, [&] { c.read(in); });
            // a case that read too little must not shift the next ones (every packet here is read whole)
            EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
            // In the state complete a packet has arrived but is not read to its end. Discarding
            // the rest lets the next row begin at a header, so a failure stays with its own row.
            if (in.state() == ds::crypto_istream::complete) in.skip_packet();
        }
        s.disconnect();
    });
    ASSERT_TRUE(server.join());
    EXPECT_EQ(server.report(), "");
}

// ---- broker ----

struct broker_outgoing {
    std::string name;
    std::function<void(ds::license_stream&)> write;
    std::uint8_t id;
    // A broker packet has a single body, without the division into a server and a client part.
    bytes body;
};

// The same exchange as with the session server, but one stream object serves both directions, and
// neither keys nor a token come before the first packet.
TEST(PeerMessages, BrokerClientToServer) {
    using namespace ds::ps;
    // The second row passes {} and still expects 5 in front, so 5 is the request's default. The
    // guest row ends in a 0 that the caller does not pass. Row 7 calls no message writer:
    // end_packet alone makes a packet without a body.
    const std::vector<broker_outgoing> table = {
        {"0 open a session", [](ds::license_stream& s) { write_host_connect_request(s, {5, "t=1;x", L"p\u00e4ss"}); }, 0,
         fields().u32(5).str("t=1;x").wstr(L"p\u00e4ss")},
        {"0 empty text and password", [](ds::license_stream& s) { write_host_connect_request(s, {}); }, 0,
         fields().u32(5).str("").wstr(L"")},
        {"1 join a session", [](ds::license_stream& s) { write_guest_connect_request(s, {5, 4711, L"abc"}); }, 1,
         fields().u32(5).u32(4711).wstr(L"abc").u8(0)},
        {"5 log line", [](ds::license_stream& s) { write_log_line(s, L"guest joined \u00e9"); }, 5,
         fields().wstr(L"guest joined \u00e9")},
        {"6 hello", [](ds::license_stream& s) { write_broker_hello(s); }, 6, {}},
        {"7 web-guest admission", [](ds::license_stream& s) { s.end_packet(7); }, 7, {}},
    };

    peer::broker_peer broker;
    std::vector<peer::broker_packet> got(table.size());
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        for (auto& g : got) g = l.next_broker();
        l.send_broker(peer::broker_id::hello); // all in: the client may close
        l.wait_closed();
    });
    guarded(broker, [&] {
        ds::tcp_socket s(L"broker writers");
        ASSERT_TRUE(connect(s, broker.port()));
        ds::socket_stream on_socket(&s);
        ds::license_stream stream(&on_socket);
        for (const auto& c : table) attempt(c.name, [&] { c.write(stream); });
        EXPECT_TRUE(poll_until(s, [&] { return stream.receive_packet(); }));
        s.disconnect();
    });
    ASSERT_TRUE(broker.join());
    EXPECT_EQ(broker.report(), "");
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(got[i].id, table[i].id);
        EXPECT_EQ(peer::hex(got[i].body), peer::hex(table[i].body));
    }
}

struct broker_incoming {
    std::string name;
    std::uint8_t id;
    bytes body;
    // Has to use up its packet, as in the session table. The logo rows also depend on their order,
    // since they add to one buffer.
    std::function<void(ds::license_stream&)> read;
};

TEST(PeerMessages, BrokerServerToClient) {
    using namespace ds::ps;
    session_key server_key, client_key;
    // The keys run from 0x40 to 0x5F and from 0xC0 to 0xDF, so swapped keys, or one read a byte
    // too early or too late, do not compare equal.
    for (int i = 0; i < 32; ++i) server_key[i] = static_cast<unsigned char>(0x40 + i), client_key[i] = static_cast<unsigned char>(0xC0 + i);
    // Appends the block that the OK answers to host and guest have in common; the caller passes
    // the fields that precede it, here the answer byte.
    const auto servers = [&](fields f) {
        // The lambda's return type is no reference, so the caller gets an object of its own, moved
        // out of the parameter f, which is gone after the return.
        return std::move(f.u32(17).str("h1.example").u16(1001).str("h2.example").u16(1002).str("127.0.0.1").u16(9443).u32(4711)
                             .u32(0xCAFE0001).u32(0x80000001));
    };
    bytes logo(2234);
    // The cast keeps the low byte, so the pattern repeats every 256 bytes. As 1000 is no multiple
    // of that, the three chunks begin with 0, 88 and 176, and chunks in the wrong order would
    // show.
    for (std::size_t i = 0; i < logo.size(); ++i) logo[i] = static_cast<std::uint8_t>(i * 7);
    zbk::raw_vector<unsigned char> received_logo;

    std::vector<broker_incoming> table;
    // Behind the common block a host gets max_viewers and then the two keys, each as 32 raw bytes
    // with no length in front.
    table.push_back({"2 OK", 2, servers(fields().u8(0)).u32(25).raw(server_key.data(), 32).raw(client_key.data(), 32),
                     [&](ds::license_stream& s) {
                         host_answer r;
                         read_host_answer(s, r);
                         EXPECT_EQ(r.answer, host_answer::OK);
                         EXPECT_EQ(r.minor_version, 17u);
                         EXPECT_EQ(r.hostname1, "h1.example");
                         EXPECT_EQ(r.port1, 1001);
                         EXPECT_EQ(r.hostname2, "h2.example");
                         EXPECT_EQ(r.port2, 1002);
                         EXPECT_EQ(r.hostname3, "127.0.0.1");
                         EXPECT_EQ(r.port3, 9443);
                         EXPECT_EQ(r.SessionID, 4711u);
                         EXPECT_EQ(r.token, 0xCAFE0001u);
                         EXPECT_EQ(r.flags, 0x80000001u);
                         EXPECT_EQ(r.max_viewers, 25u);
                         EXPECT_EQ(r.session_pw, server_key);
                         EXPECT_EQ(r.client_pw, client_key);
                     }});
    // A refusal is the answer byte alone, so the reader has to stop there instead of going on to
    // the host names.
    for (std::uint8_t answer : {3, 4})
        table.push_back({"2 refusal " + std::to_string(answer), 2, fields().u8(answer), [answer](ds::license_stream& s) {
                             host_answer r;
                             read_host_answer(s, r);
                             EXPECT_EQ(r.answer, answer);
                         }});
    // The second of the four texts is empty, so a reader that passed over empty strings would put
    // the link into Text.
    table.push_back({"3 OK", 3,
                     servers(fields().u8(0)).wstr(L"Willkommen \u00e9").wstr(L"").wstr(L"http://x.example/").wstr(L"a@b.example")
                         .raw(server_key.data(), 32).raw(client_key.data(), 32),
                     [&](ds::license_stream& s) {
                         guest_answer r;
                         read_guest_answer(s, r);
                         EXPECT_EQ(r.answer, guest_answer::OK);
                         EXPECT_EQ(r.minor_version, 17u);
                         EXPECT_EQ(r.hostname1, "h1.example");
                         EXPECT_EQ(r.port1, 1001);
                         EXPECT_EQ(r.hostname2, "h2.example");
                         EXPECT_EQ(r.port2, 1002);
                         EXPECT_EQ(r.hostname3, "127.0.0.1");
                         EXPECT_EQ(r.port3, 9443);
                         EXPECT_EQ(r.SessionID, 4711u);
                         EXPECT_EQ(r.token, 0xCAFE0001u);
                         EXPECT_EQ(r.flags, 0x80000001u);
                         EXPECT_EQ(r.Title, L"Willkommen \u00e9");
                         EXPECT_EQ(r.Text, L"");
                         EXPECT_EQ(r.Link, L"http://x.example/");
                         EXPECT_EQ(r.Mail, L"a@b.example");
                         EXPECT_EQ(r.session_pw, server_key);
                         EXPECT_EQ(r.client_pw, client_key);
                     }});
    for (std::uint8_t answer = 1; answer <= 6; ++answer)
        table.push_back({"3 refusal " + std::to_string(answer), 3, fields().u8(answer), [answer](ds::license_stream& s) {
                             guest_answer r;
                             read_guest_answer(s, r);
                             EXPECT_EQ(r.answer, answer);
                         }});
    // at takes the values 0, 1000 and 2000, and min cuts the last chunk to 234 bytes, ending at
    // 2234 and not at 3000. The row keeps its own copy of chunk, and its lambda uses none of the
    // loop's variables.
    for (std::size_t at = 0; at < logo.size(); at += 1000) {
        const bytes chunk(logo.begin() + at, logo.begin() + std::min(logo.size(), at + 1000));
        table.push_back({"4 logo chunk at " + std::to_string(at), 4, chunk, [&](ds::license_stream& s) {
                             // On a packet with a body this returns false and has to leave the
                             // body in place, since it is read right after.
                             EXPECT_FALSE(s.release_if_empty());
                             ds::read_append(s, received_logo, s.remaining());
                         }});
    }
    table.push_back({"4 end of logo", 4, {}, [&](ds::license_stream& s) {
                         // With no body it returns true and finishes the packet itself, so nothing
                         // more is read before the state check.
                         EXPECT_TRUE(s.release_if_empty());
                         EXPECT_EQ(bytes(received_logo.begin(), received_logo.end()), logo);
                     }});
    // The reply may come with or without a body; ignore_rest has to finish the packet in both
    // cases.
    for (const bytes& body : {bytes{}, bytes{1, 2, 3}})
        table.push_back({"6 hello reply of " + std::to_string(body.size()), 6, body, [](ds::license_stream& s) { s.ignore_rest(); }});
    table.push_back({"8 web-guest answer", 8, fields().u8(1), [](ds::license_stream& s) { EXPECT_EQ(u8(s), 1); }});

    peer::broker_peer broker;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        for (const auto& c : table) l.send_broker(c.id, c.body);
        l.wait_closed();
    });
    guarded(broker, [&] {
        ds::tcp_socket s(L"broker readers");
        ASSERT_TRUE(connect(s, broker.port()));
        ds::socket_stream on_socket(&s);
        ds::license_stream stream(&on_socket);
        for (const auto& c : table) {
            SCOPED_TRACE(c.name);
            ASSERT_TRUE(poll_until(s, [&] { return stream.receive_packet(); }));
            EXPECT_EQ(stream.header().id, c.id);
            attempt(c.name, [&] { c.read(stream); });
            EXPECT_EQ(stream.state(), ds::license_stream::waiting_header);
            // Drops what a failed row left unread, so that the next row begins at a header.
            if (stream.state() == ds::license_stream::complete) stream.ignore_rest();
        }
        s.disconnect();
    });
    ASSERT_TRUE(broker.join());
    EXPECT_EQ(broker.report(), "");
}

} // namespace
