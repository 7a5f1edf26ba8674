// Session-server messages through a real packet writer and reader pair over memory sockets.
#include "protocol/session_messages.hpp"
#include "support/memory_link.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace ps = ds::ps;
using zv_test::carry;
using zv_test::memory_link;
using bytes = std::vector<unsigned char>;

using zv_test::narrow;

// one packet as the receiver sees it
struct packet {
    std::uint8_t type = 0;
    // In the wire tables these hold the decrypted bytes of the two parts, the leading sub-id or
    // route byte included, so a row can be compared as plain byte lists.
    bytes server, client;
    // Taken from the reader's own view of the packet and not from the size of client, so a table
    // row states both the bytes and the presence of the part.
    bool has_client = false;
};

// Both directions of one connection on a single thread. Nothing moves by itself: a test writes,
// then sent() or deliver() carries the bytes across and receives the packet. A packet must be read
// to its end before the next one is received, because the same four streams serve a whole test.
struct Messages : ::testing::Test {
    // client -> server (out, at_server) and server -> client (from_server, in)
    memory_link client_link, server_link;
    // The streams keep using the links they are given here, so the links have to be declared above
    // them: members are built in order of declaration and destroyed in reverse.
    ds::crypto_ostream out{&client_link};
    ds::crypto_istream at_server{&server_link};
    ds::crypto_ostream from_server{&server_link};
    ds::crypto_istream in{&client_link};

    // Gives the four streams the same pair of keys before the test body runs, since a writer and
    // its reader have to agree on both.
    void SetUp() override {
        unsigned char server_key[32], client_key[32];
        // The server key runs 0, 3, 6 up to 93 and the client key 0x80 up to 0x9F, so the two
        // differ at each index and a stream that mixed them up would not match its peer.
        for (int i = 0; i < 32; ++i) server_key[i] = static_cast<unsigned char>(3 * i), client_key[i] = static_cast<unsigned char>(0x80 ^ i);
        for (auto* s : {&out, &from_server}) s->set_server_key(server_key), s->set_client_key(client_key);
        for (auto* s : {&at_server, &in}) s->set_server_key(server_key), s->set_client_key(client_key);
    }

    // the next packet the client sent, parsed at the server
    packet sent() {
        // Returns the packet with its parts separated and leaves the server's reader ready for the
        // next header. Call it once per packet written to out, or a later call would see an
        // earlier packet.
        carry(client_link, server_link);
        packet p;
        if (!at_server.receive_packet()) {
            // ASSERT_ macros need a function returning void, so a missing packet is recorded as a
            // plain failure and the caller goes on with a default packet of type 0 and empty
            // parts.
            ADD_FAILURE() << "no packet";
            return p;
        }
        p.type = at_server.packet_type();
        p.has_client = !at_server.client_part_empty();
        // end_server_data serves as the length of the server part, which comes first in the packet
        // and so has to be read before the client part.
        p.server.resize(at_server.header().end_server_data);
        if (!p.server.empty()) at_server.read(p.server.data(), static_cast<std::uint32_t>(p.server.size()));
        // Reading the last byte of a packet releases it. The state is therefore still complete at
        // this point only when a client part is waiting; for a packet such as keepalive the server
        // part was everything.
        if (at_server.state() == ds::crypto_istream::complete) {
            p.client.resize(at_server.remaining_client_read());
            at_server.read(p.client.data(), static_cast<std::uint32_t>(p.client.size()));
        }
        // Proves that the two reads took the whole packet. Left-over bytes would keep the reader
        // in this packet and spoil the next row of a table.
        EXPECT_EQ(at_server.state(), ds::crypto_istream::waiting_header);
        return p;
    }

    // the server sends a packet; the client holds it afterwards
    void deliver(std::uint8_t type, const bytes& server, const bytes& client = {}) {
        // Writes raw bytes instead of calling a writer, so a test can send messages that no writer
        // produces, cut or lengthened ones among them. The packet stays in the client's reader
        // until the test reads or drops it.
        if (!server.empty()) from_server.write(server.data(), static_cast<std::uint32_t>(server.size()));
        // An empty client list sends a packet with no client part at all. The truncation loop
        // relies on this when a cut falls inside the server part.
        if (!client.empty()) {
            from_server.begin_client_part();
            if (!client.empty()) from_server.write(client.data(), static_cast<std::uint32_t>(client.size()));
        }
        from_server.end_packet(type);
        carry(server_link, client_link);
        // A failed ASSERT_ leaves only this function, so the calling test would still run on.
        ASSERT_TRUE(in.receive_packet());
    }

    // what the server does with a client's packet: type 7 is delivered with the direction 2
    void relay() {
        // Only type 7 is changed: its server part, {1} or a 0 followed by the four-byte receiver
        // id, becomes the single byte 2. The client part goes through untouched, so the receiving
        // side reads the 2 first and then the sub-id that opens the client part.
        packet p = sent();
        if (p.type == 7) p.server = {2};
        deliver(p.type, p.server, p.client);
    }
};

// Takes the route or sub-id that the caller has to consume before it hands the stream to a message
// reader. For type 7 that means two calls, one in each part.
std::uint8_t byte(ds::crypto_istream& in) {
    std::uint8_t b = 0;
    in.read(&b, 1);
    return b;
}

// the records as text, so that the tables can compare them
std::string show(const ps::connection_reply& r) {
    // std::to_string promotes byte-sized fields to int, so they appear as numbers and not as
    // characters.
    return "answer " + std::to_string(r.answer) + " user " + std::to_string(r.user_id);
}
std::string show(const ps::full_image& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " parts " + std::to_string(r.parts);
}
std::string show(const ps::image_part& r) {
    return "number " + std::to_string(r.packet_number) + " grab " + std::to_string(r.grab_size) + " index " +
           std::to_string(r.part_index) + " size " + std::to_string(r.data_size);
}
std::string show(const ps::user_joined& r) {
    // Names are put in quotes so that an empty one still shows up in a comparison.
    return "user " + std::to_string(r.user_id) + " value " + std::to_string(r.value) + " '" + narrow(r.name) + "'";
}
std::string show(const ps::switch_view_packet& r) { return "sub " + std::to_string(r.sub_id) + " bits " + std::to_string(r.bits); }
// Has to stand above the overloads that print a position: they are ordinary functions and see only
// what is declared before them.
std::string show(const ds::point& p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }
std::string show(const ps::mouse_position& r) { return show(r.position) + " user " + std::to_string(r.user_id); }
std::string show(const ds::user_mouse& r) { return "id " + std::to_string(r.id) + " '" + narrow(r.name) + "' " + show(r.position); }
std::string show(const std::vector<ps::mouse_entry>& v) {
    // The leading count exposes a missing or surplus entry at once, as in "1: 1(5,6)''" for one
    // entry with id 1 and no name.
    std::string s = std::to_string(v.size()) + ":";
    for (const auto& e : v) s += " " + std::to_string(e.id) + show(e.position) + "'" + narrow(e.name) + "'";
    return s;
}
std::string show(const ps::mouse_action& r) {
    return show(r.position) + " button " + std::to_string(r.button) + " data " + std::to_string(r.data) + " user " +
           std::to_string(r.user_id);
}
std::string show(const ps::keyboard_action& r) {
    return "type " + std::to_string(r.action.type) + " vk " + std::to_string(r.action.virtual_key) + " data " +
           std::to_string(r.action.key_data) + " user " + std::to_string(r.user_id);
}
std::string show(const ps::file_send_answer& r) { return "code " + std::to_string(r.code) + " file " + std::to_string(r.file_id); }
std::string show(const ps::file_offer& r) {
    return "'" + narrow(r.name) + "' file " + std::to_string(r.file_id) + " size " + std::to_string(r.size) + " from " +
           std::to_string(r.sender_id);
}
std::string show(const ps::linkpush& r) {
    return "kind " + std::to_string(r.kind) + " item " + std::to_string(r.item_id) + " flag " + std::to_string(r.flag) +
           " from " + std::to_string(r.sender_id) + " '" + narrow(r.text) + "'";
}
std::string show(const ps::connection_problem& r) {
    return "user " + std::to_string(r.user_id) + " status " + std::to_string(r.status);
}

// runs a read into a record that holds old values; a failed read must leave it as it was
template <class R, class F> std::string outcome(R& r, F read) {
    // The text of the record serves as its snapshot, so a change shows only in fields that show()
    // prints. The show() overloads must be declared above this template: lookup at instantiation
    // searches the namespaces of the record's type, not this unnamed one.
    const std::string before = show(r);
    try {
        read();
    } catch (const ds::exception&) {
        // Two different texts, so a reader that throws after filling some fields fails a row that
        // expects plain "threw". Exceptions of other types are not caught here and fail the test.
        return show(r) == before ? "threw" : "threw, record changed";
    }
    return show(r);
}

// ---- every writer, byte for byte

TEST_F(Messages, WritersPutTheWireOrder) {
    // The expected bytes are written out by hand and compared without the matching reader, so a
    // mistake made alike in writer and reader cannot cancel out.
    struct row {
        const char* what;
        std::function<void(ds::crypto_ostream&)> write;
        std::uint8_t type;
        bytes server, client;
        bool has_client;
    };
    // Numbers go out high byte first: 800 is 0x0320 and becomes 03 20, and 12345 becomes 00 00 30
    // 39. A string is a two-byte count of characters, also high byte first, followed by two bytes
    // per character with the low byte first, so L"Al" is 0, 2, 'A', 0, 'l', 0.
    const std::vector<row> table = {
        {"connection request: no sub-id, the client type first",
         [](auto& s) { ps::write_connection_request(s, {ds::client_type::guest, 12345, 0xA1B2C3D4, L"Al"}); }, 0,
         {0x01, 0, 0, 0x30, 0x39, 0xA1, 0xB2, 0xC3, 0xD4, 1, 1, 0, 0, 0, 0xFF, 0xFF, 0, 2, 'A', 0, 'l', 0}, {}, false},
        {"open session", [](auto& s) { ps::write_open_close_session(s, true); }, 2, {1}, {}, false},
        {"close session", [](auto& s) { ps::write_open_close_session(s, false); }, 2, {0}, {}, false},
        {"full image", [](auto& s) { ps::write_full_image(s, {800, 600, 3}); }, 4, {0}, {0x03, 0x20, 0x02, 0x58, 3}, true},
        {"image part and its data",
         [](auto& s) {
             // Unlike most writers in the table, this one leaves the packet open: the caller adds
             // the data and ends the packet. The last header field, 3, announces the data length
             // and has to match the bytes that follow.
             ps::write_image_part_header(s, {7, 0x10000, 2, 3});
             const unsigned char data[] = {0xAA, 0xBB, 0xCC};
             s.write(data, 3);
             // The type is given only when the packet ends. Type 4 is shared with the full image,
             // and the server byte, 0 or 1, tells the two apart.
             s.end_packet(4);
         },
         4, {1}, {0, 0, 0, 7, 0, 1, 0, 0, 2, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC}, true},
        {"kick user", [](auto& s) { ps::write_kick_user(s, 9); }, 5, {2, 0, 0, 0, 9}, {}, false},
        {"allow web guests", [](auto& s) { ps::write_allow_web_guests(s, true); }, 5, {3, 1}, {}, false},
        {"switch view request", [](auto& s) { ps::write_switch_view_request(s, 4, 16); }, 6, {0, 0, 0, 0, 4, 16}, {}, false},
        {"switch view end", [](auto& s) { ps::write_switch_view_end(s); }, 6, {2}, {}, false},
        {"switch view accept", [](auto& s) { ps::write_switch_view_accept(s); }, 6, {4}, {}, false},
        {"mouse position", [](auto& s) { ps::write_mouse_position(s, {{10, -1}, 3}); }, 7, {1},
         {0, 0, 10, 0xFF, 0xFF, 0, 0, 0, 3}, true},
        {"new mouse to one guest",
         [](auto& s) {
             ps::new_mouse m;
             // The receiver goes to the server part, after the 0, while the rest goes to the
             // client part. Here the name precedes the position; in the list written by write_mice
             // the position comes first, so the two layouts cannot share one entry format.
             m.id = 5, m.name = L"B", m.position = {1, 2}, m.receiver = 9;
             ps::write_new_mouse(s, m);
         },
         7, {0, 0, 0, 0, 9}, {1, 0, 0, 0, 5, 0, 1, 'B', 0, 0, 1, 0, 2}, true},
        {"mice list of two",
         [](auto& s) { ps::write_mice(s, {ps::mouse_entry(1, {1, 2}, L"A"), ps::mouse_entry(2, ds::no_position, L"")}); }, 7,
         {0, 0, 0, 0, 0},
         {2, 0, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0, 1, 'A', 0, 0, 0, 0, 2, 0x80, 0, 0x80, 0, 0, 0}, true},
        {"remove mouse", [](auto& s) { ps::write_remove_mouse(s, 6); }, 7, {0, 0, 0, 0, 0}, {3, 0, 0, 0, 6}, true},
        {"allow mouse", [](auto& s) { ps::write_allow_mouse(s, 8, true); }, 7, {0, 0, 0, 0, 8}, {4, 1}, true},
        {"mouse action",
         [](auto& s) { ps::write_mouse_action(s, {{3, 4}, ds::mouse_action::WHEEL, 0xFF880000u, 2}); }, 7, {1},
         {5, 0, 3, 0, 4, 0, 0, 0, 7, 0xFF, 0x88, 0, 0, 0, 0, 0, 2}, true},
        {"key press: virtual key, key data, type, user",
         [](auto& s) { ps::write_keyboard_action(s, {{ds::keyboard_action::KEY_DOWN, 65, 0x001E0001}, 7}); }, 7, {1},
         {0x06, 0, 0, 0, 0x41, 0, 0x1E, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, true},
        {"linkpush to all, the text in the client part", [](auto& s) { ps::write_linkpush(s, 1, 0, L"x"); }, 8,
         {0, 1, 0, 0, 0, 0}, {0, 1, 'x', 0}, true},
        {"file offer without a client part", [](auto& s) { ps::write_file_offer(s, L"a.txt", 1000, 0); }, 8,
         {1, 0, 5, 'a', 0, '.', 0, 't', 0, 'x', 0, 't', 0, 0, 0, 0x03, 0xE8, 0, 0, 0, 0}, {}, false},
        {"file data",
         [](auto& s) {
             // Writes the sub-id 3 and opens the client part, so whatever the caller writes next
             // is file data. The caller also has to end the packet, with type 8.
             ps::write_file_data_begin(s);
             // The explicit length keeps the literal's terminating zero out of the data.
             s.write("\xDE\xAD", 2);
             s.end_packet(8);
         },
         8, {3}, {0xDE, 0xAD}, true},
        {"end of file: no client data",
         [](auto& s) {
             // The same opening call with nothing written after it. The receiver then sees no
             // client part, and that absence is what distinguishes the end of the file from a
             // block of data.
             ps::write_file_data_begin(s);
             s.end_packet(8);
         },
         8, {3}, {}, false},
        {"cancel file send", [](auto& s) { ps::write_cancel_file_send(s); }, 8, {4}, {}, false},
        {"fetch file", [](auto& s) { ps::write_fetch_file(s, 5); }, 8, {7, 0, 0, 0, 5}, {}, false},
        {"abort fetch", [](auto& s) { ps::write_abort_fetch(s); }, 8, {9}, {}, false},
        {"remove file", [](auto& s) { ps::write_remove_file(s, 0x01020304); }, 8, {11, 1, 2, 3, 4}, {}, false},
        {"request web guest", [](auto& s) { ps::write_request_webguest(s, L"W"); }, 10, {0, 0, 1, 'W', 0}, {}, false},
        {"web guest left", [](auto& s) { ps::write_webguest_left(s, 3); }, 10, {5, 0, 0, 0, 3}, {}, false},
        {"hello", [](auto& s) { ps::write_hello(s); }, 13, {0}, {}, false},
        {"reconnect request", [](auto& s) { ps::write_reconnect_request(s, {ds::client_type::guest, 12345, 3}); }, 14,
         {0x01, 0, 0, 0x30, 0x39, 0, 0, 0, 3}, {}, false},
        {"quit", [](auto& s) { ps::write_quit(s); }, 16, {0}, {}, false},
        {"keepalive", [](auto& s) { ps::write_keepalive(s); }, 17, {0}, {}, false},
    };
    // The rows share one pair of streams, so a writer that left its packet open or sent two would
    // also upset the rows after it. The row's description is added to a failure to show where it
    // began.
    for (const row& r : table) {
        r.write(out);
        const packet p = sent();
        EXPECT_EQ(p.type, r.type) << r.what;
        EXPECT_EQ(p.server, r.server) << r.what;
        EXPECT_EQ(p.has_client, r.has_client) << r.what;
        EXPECT_EQ(p.client, r.client) << r.what;
    }
}

TEST_F(Messages, OneByteMessagesAre48BytesOnTheLink) {
    // The braced list compiles only because the three writers have exactly the same signature.
    for (auto write : {ps::write_keepalive, ps::write_hello, ps::write_quit}) {
        write(out);
        // The link is pumped by hand and nothing is received, since only the number of bytes
        // waiting to go out matters here.
        client_link.pump();
        EXPECT_EQ(client_link.outbox.size(), 48u);
        // Without this the second message would be measured together with the first, as 96 bytes.
        client_link.outbox.clear();
    }
}

// A string too long for its count, or too many pointers, throws and leaves nothing in the packet
// stream: the next message goes out alone.
TEST_F(Messages, RefusedFieldLeavesNothingBehind) {
    // One character more than the largest value a two-byte count can hold, 65535.
    const std::wstring too_long(65536, L'a');
    // The lambdas refer to out and too_long by reference and run within this test, while both
    // still exist.
    const std::vector<std::function<void()>> refused = {
        [&] { ps::write_connection_request(out, {ds::client_type::host, 1, 2, too_long}); },
        [&] { ps::write_file_offer(out, too_long, 1, 0); },
        [&] { ps::write_linkpush(out, 0, 0, too_long); },
        [&] {
            // Only the name is out of range, so the exception can come from nothing else in the
            // message.
            ps::new_mouse m;
            m.name = too_long;
            ps::write_new_mouse(out, m);
        },
        [&] { ps::write_mice(out, std::vector<ps::mouse_entry>(65536)); },
    };
    for (const auto& write : refused) {
        EXPECT_THROW(write(), ds::exception);
        // The length has to be checked before the first field is written. A type byte or an id
        // already in the stream would otherwise become the start of the next message.
        EXPECT_EQ(out.body_size(), 0u);
        // Matters most for the linkpush, new mouse and mice writers, whose long field belongs to
        // the client part: they must not have opened that part when they throw.
        EXPECT_FALSE(out.in_client_part());
    }
    ps::write_keepalive(out);
    const packet p = sent();
    EXPECT_EQ(p.type, 17);
    // The braces make a list of one zero byte, which is the whole content of a keepalive.
    EXPECT_EQ(p.server, bytes{0});
    // The five refused messages did not count as packets; only the keepalive did.
    EXPECT_EQ(out.count(), 1u);
}

// ---- writer against reader, through the server

TEST_F(Messages, EveryWriterReadsBack) {
    // Here the message goes from client to server and back to the client, so the reader sees the
    // server part as relay() rewrites it, not as the writer made it.
    struct row {
        const char* what;
        std::function<void(ds::crypto_ostream&)> write;
        std::function<std::string(ds::crypto_istream&)> read; // as the receiving side does
        std::string expected;
    };
    const std::vector<row> table = {
        {"full image", [](auto& s) { ps::write_full_image(s, {1920, 1080, 34}); },
         [](auto& in) {
             // The sub-id is the whole server part, and the size and part count are in the client
             // part. The caller takes the first, and the reader carries on from there.
             EXPECT_EQ(byte(in), ps::image_packet_type::full_image);
             ps::full_image r;
             ps::read_full_image(in, r);
             return show(r);
         },
         "1920x1080 parts 34"},
        {"mouse position", [](auto& s) { ps::write_mouse_position(s, {{-5, 300}, 12}); },
         [](auto& in) {
             // This 2 comes from relay(); the writer itself had put a 1 there.
             EXPECT_EQ(byte(in), ps::route::server_to_client);
             EXPECT_EQ(byte(in), 0);
             ps::mouse_position r;
             ps::read_mouse_position(in, r);
             return show(r);
         },
         "(-5,300) user 12"},
        {"new mouse",
         [](auto& s) {
             ps::new_mouse m;
             // The receiver 2 does not reach the client, because relay() replaces the server part
             // that held it. The expected text therefore has only id, name and position, with
             // -32768 for both coordinates of no_position.
             m.id = 4, m.name = L"Anna", m.position = ds::no_position, m.receiver = 2;
             ps::write_new_mouse(s, m);
         },
         [](auto& in) {
             EXPECT_EQ(byte(in), 2);
             EXPECT_EQ(byte(in), 1);
             ds::user_mouse r;
             // An old name shows that the reader replaces the text and does not append to it.
             r.name = L"old";
             ps::read_new_mouse(in, r);
             return show(r);
         },
         "id 4 'Anna' (-32768,-32768)"},
        {"mice appended",
         [](auto& s) { ps::write_mice(s, {ps::mouse_entry(0, {1, 1}, L"P"), ps::mouse_entry(9, {-1, 7}, L"Q")}); },
         [](auto& in) {
             EXPECT_EQ(byte(in), 2);
             EXPECT_EQ(byte(in), 2);
             // read_mice adds to the vector it is given. The entry already there must stay in
             // front, so two entries on the wire give a count of 3.
             std::vector<ps::mouse_entry> r{ps::mouse_entry(3, {0, 0}, L"kept")};
             ps::read_mice(in, r);
             return show(r);
         },
         "3: 3(0,0)'kept' 0(1,1)'P' 9(-1,7)'Q'"},
        {"mouse action", [](auto& s) { ps::write_mouse_action(s, {{8, 9}, ds::mouse_action::R_BTN_DOWN, 77, 6}); },
         [](auto& in) {
             EXPECT_EQ(byte(in), 2);
             EXPECT_EQ(byte(in), 5);
             ps::mouse_action r;
             ps::read_mouse_action(in, r);
             return show(r);
         },
         "(8,9) button 6 data 77 user 6"},
        {"key release", [](auto& s) { ps::write_keyboard_action(s, {{ds::keyboard_action::KEY_UP, 0x48, 0x01480001}, 3}); },
         [](auto& in) {
             EXPECT_EQ(byte(in), 2);
             EXPECT_EQ(byte(in), 6);
             ps::keyboard_action r;
             ps::read_keyboard_action(in, r);
             return show(r);
         },
         "type 2 vk 72 data 21495809 user 3"},
    };
    for (const row& r : table) {
        r.write(out);
        relay();
        EXPECT_EQ(r.read(in), r.expected) << r.what;
        // Each reader has to consume its message completely, which releases the packet; otherwise
        // the next relay() could not deliver.
        EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header) << r.what;
    }
}

TEST_F(Messages, ImagePartLeavesTheDataToTheCaller) {
    // The index 255 is the largest that fits its single byte, and the size 5 matches the five
    // bytes written next.
    ps::write_image_part_header(out, {41, 123456, 255, 5});
    out.write("12345", 5);
    out.end_packet(4);
    relay();
    EXPECT_EQ(byte(in), ps::image_packet_type::image_part);
    ps::image_part r;
    ps::read_image_part(in, r);
    EXPECT_EQ(show(r), "number 41 grab 123456 index 255 size 5");
    // The reader stops right after the header fields, and the packet is still held. What remains
    // is exactly the announced size, and the caller must fetch it before another packet can be
    // received.
    ASSERT_EQ(in.remaining_client_read(), 5u);
    zbk::raw_vector<unsigned char> data;
    ds::read_append(in, data, 5);
    EXPECT_EQ(std::string(data.begin(), data.end()), "12345");
    // Taking the last data byte released the packet, with no further call needed.
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
}

// ---- readers of what only the server writes: exact, longer than the fields, every truncation

TEST_F(Messages, ReadersOfServerMessages) {
    // The input is spelled out as bytes, and the same row is used three ways: as it stands, with
    // extra bytes at the end, and cut at each length below the full one. The bytes of a row must
    // therefore be the shortest message its reader accepts.
    struct row {
        const char* what;
        std::uint8_t type;
        bytes server, client;
        std::function<std::string(ds::crypto_istream&)> read;
        std::string expected;
    };
    const std::vector<row> table = {
        {"connection reply", 0, {3, 0, 0, 0, 42, 9, 9, 9, 0x12, 0x34}, {},
         [](auto& in) {
             ps::connection_reply r;
             // The five bytes after the id do not appear in the expected text, yet a message cut
             // within them has to throw as well. The reader needs the full ten bytes and fills the
             // record only once it has them.
             r.user_id = 1;
             return outcome(r, [&] { ps::read_connection_reply(in, r); });
         },
         "answer 3 user 42"},
        {"user joined: the empty name replaces the old one", 5, {0, 0, 0, 1, 0, 0xAB, 0xCD, 0, 0}, {},
         [](auto& in) {
             EXPECT_EQ(byte(in), 0);
             ps::user_joined r;
             // With the name count 0 the old name has to go. The other fields are 0x00000100,
             // which is 256, and 0xABCD, which is 43981.
             r.name = L"old";
             return outcome(r, [&] { ps::read_user_joined(in, r); });
         },
         "user 256 value 43981 ''"},
        {"switch view request to the guest", 6, {1, 24}, {},
         [](auto& in) {
             // This reader takes the sub-id itself, so there is no byte() call before it.
             ps::switch_view_packet r;
             return outcome(r, [&] { ps::read_switch_view_packet(in, r); });
         },
         "sub 1 bits 24"},
        {"switch view ended: no colour depth", 6, {3}, {},
         [](auto& in) {
             ps::switch_view_packet r;
             // The old depth must be reset to 0 for a sub-id that carries none. Even in the longer
             // variant, where a byte does follow the 3, it must not be taken as the depth.
             r.bits = 8;
             return outcome(r, [&] { ps::read_switch_view_packet(in, r); });
         },
         "sub 3 bits 0"},
        {"full image with a longer server part", 4, {0, 0xEE, 0xEE}, {0, 10, 0, 20, 2},
         [](auto& in) {
             // Two unread bytes remain in the server part after this one. The reader has to skip
             // them to reach the client part, where the width starts.
             EXPECT_EQ(byte(in), 0);
             ps::full_image r;
             return outcome(r, [&] { ps::read_full_image(in, r); });
         },
         "10x20 parts 2"},
        {"file send answer", 8, {2, 0, 0, 0, 0, 77, 1}, {},
         [](auto& in) {
             // The final byte of the message, 1, is not shown in the record, but a message without
             // it has to throw.
             EXPECT_EQ(byte(in), 2);
             ps::file_send_answer r;
             return outcome(r, [&] { ps::read_file_send_answer(in, r); });
         },
         "code 0 file 77"},
        {"file offer", 8, {5, 0, 1, 'f', 0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 4}, {},
         [](auto& in) {
             // After the name come three four-byte numbers: file 3, size 0x00000100, which is 256,
             // and sender 4.
             EXPECT_EQ(byte(in), 5);
             ps::file_offer r;
             return outcome(r, [&] { ps::read_file_offer(in, r); });
         },
         "'f' file 3 size 256 from 4"},
        {"linkpush", 8, {6, 1, 0, 0, 0, 8, 0, 0, 0, 0, 2, 0, 2, 'h', 0, 'i', 0}, {},
         [](auto& in) {
             // In this direction the text lies in the server part, after the sender id, whereas
             // write_linkpush puts it in the client part. Its bytes therefore cannot be fed to
             // this reader.
             EXPECT_EQ(byte(in), 6);
             ps::linkpush r;
             return outcome(r, [&] { ps::read_linkpush(in, r); });
         },
         "kind 1 item 8 flag 0 from 2 'hi'"},
        {"user connection problem", 9, {0, 0, 0, 5, 2}, {},
         [](auto& in) {
             ps::connection_problem r;
             return outcome(r, [&] { ps::read_user_connection_problem(in, r); });
         },
         "user 5 status 2"},
        {"mice, after the route and sub-id", 7, {2}, {2, 0, 1, 0, 0, 0, 1, 0, 5, 0, 6, 0, 0},
         [](auto& in) {
             EXPECT_EQ(byte(in), 2);
             EXPECT_EQ(byte(in), 2);
             std::vector<ps::mouse_entry> r;
             return outcome(r, [&] { ps::read_mice(in, r); });
         },
         "1: 1(5,6)''"},
    };
    // Delivers one variant, reads it and makes sure the packet is gone whatever happened, so that
    // the next variant starts at a header.
    const auto run = [&](const row& r, const bytes& server, const bytes& client) {
        deliver(r.type, server, client);
        std::string got;
        try {
            got = r.read(in);
        } catch (const ds::exception&) {
            // Reached when the cut comes so early that a byte() call fails, before outcome() is
            // running: the mice message cut to one byte has a route but no sub-id.
            got = "threw"; // in the caller's part of the message
        }
        if (in.state() == ds::crypto_istream::complete) {
            // A successful read must release the packet by itself, even when unknown bytes follow
            // its fields. Only after an exception may the packet still be held.
            if (got != "threw") ADD_FAILURE() << r.what << ": read without releasing the packet";
            // Drops what a failed read left behind. Without it the next deliver() would meet a
            // reader that is still inside the old packet.
            in.ignore_rest();
        }
        return got;
    };
    for (const row& r : table) {
        EXPECT_EQ(run(r, r.server, r.client), r.expected) << r.what;

        // a newer server's longer message: the same fields, the rest released
        bytes server = r.server, client = r.client;
        (client.empty() ? server : client).insert((client.empty() ? server : client).end(), {1, 2, 3, 4, 5, 6, 7});
        // The seven extra bytes go to the end of the last part present: the client part if the row
        // has one, else the server part.
        EXPECT_EQ(run(r, server, client), r.expected) << r.what << " (longer)";

        // cut short anywhere: an error, never a partly filled record
        bytes all = r.server;
        all.insert(all.end(), r.client.begin(), r.client.end());
        // The full length is excluded, since that message is valid. A message of one byte, such as
        // the ended switch view, therefore gets no cuts.
        for (std::size_t n = 1; n < all.size(); ++n) {
            // Splits the cut between the parts. For the full image, with 3 server and 5 client
            // bytes, n = 5 keeps all 3 server bytes and 2 of the client's, while n = 2 keeps two
            // server bytes and sends no client part.
            const std::size_t in_server = std::min(n, r.server.size());
            server.assign(all.begin(), all.begin() + in_server);
            client.assign(all.begin() + in_server, all.begin() + n);
            EXPECT_EQ(run(r, server, client), "threw") << r.what << " cut to " << n;
        }
    }
    // the streams are still in step
    deliver(17, {0});
    // After all the failed reads an ordinary packet must still arrive as itself; a byte lost or
    // left over earlier would show here.
    EXPECT_EQ(in.packet_type(), 17);
}

TEST_F(Messages, MiceCountFromThePeerIsNotTrusted) {
    // 65535 announced, two entries there
    deliver(7, {2}, {2, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0});
    // Skips the route and the sub-id. An entry without a name takes ten bytes, 4 for the id, 4 for
    // the position and 2 for the name count, so the 20 bytes left hold two entries, and the third
    // read fails.
    byte(in), byte(in);
    // One entry is there beforehand, so the test can tell restoring the old content from clearing
    // the vector.
    std::vector<ps::mouse_entry> mice(1);
    const std::size_t capacity = mice.capacity();
    EXPECT_THROW(ps::read_mice(in, mice), ds::exception);
    // The two entries that could be read must not stay behind when the third fails.
    EXPECT_EQ(mice.size(), 1u);
    // The bound leaves room for the vector's ordinary growth over a few entries and is still far
    // below 65535.
    EXPECT_LE(mice.capacity(), std::max<std::size_t>(capacity, 8)); // nothing reserved for the announced count
}

TEST(ImagePacketType, OnlyFullImageAndPart) {
    // The counter is wider than a byte, because a std::uint8_t would wrap to 0 and never reach
    // 256.
    for (unsigned id = 0; id < 256; ++id) EXPECT_EQ(ps::image_packet_type::is_valid(static_cast<std::uint8_t>(id)), id < 2);
    EXPECT_NO_THROW(ps::image_packet_type::check(1));
    // Caught by hand and not with EXPECT_THROW, since the message text, with the refused id in it,
    // is checked too.
    try {
        ps::image_packet_type::check(2);
        // Reached only if check(2) returns without throwing.
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"Image packet not valid! The id is 2. It should be checked for validity first before processing!");
    }
}

} // namespace
