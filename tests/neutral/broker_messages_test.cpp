// Broker messages through a pair of broker streams over memory sockets.
#include "protocol/broker_messages.hpp"
#include "protocol/crypto_stream.hpp"
#include "support/memory_link.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

namespace ps = ds::ps;
using zv_test::carry;
using zv_test::memory_link;
using bytes = std::vector<unsigned char>;

using zv_test::narrow;

// Two streams, each on its own link, stand for the two ends; bytes pass from broker to client when
// `carry` is called. The links are declared first because the streams hold pointers to them from
// construction on.
struct Broker : ::testing::Test {
    memory_link client_link, broker_link;
    ds::license_stream client{&client_link};
    ds::license_stream broker{&broker_link};

    // what the client sent, as raw bytes on its link
    bytes sent() {
        client_link.pump();
        bytes b = client_link.outbox;
        // Emptied so that the next call returns just what was written after this one.
        client_link.outbox.clear();
        return b;
    }
    // Sends one packet from the broker and has the client receive it, ready for a reader. An empty
    // body skips the write and leaves a packet of header alone. A failed ASSERT returns from this
    // helper, not from the test that called it.
    void answer(std::uint8_t id, const bytes& body) {
        if (!body.empty()) broker.write(body.data(), static_cast<std::uint32_t>(body.size()));
        broker.end_packet(id);
        carry(broker_link, client_link);
        ASSERT_TRUE(client.receive_packet());
    }
};

bytes cat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The block that both kinds of answer carry after their first byte. Numbers are stored high byte
// first, and a string follows its two-byte length: 0x01, 0xBB is port 443, and the token reads as
// 3405691582.
const bytes servers = {0, 0, 0, 9,                 // minor_version
                       0, 1, 'a', 0x01, 0xBB,      // hostname1, port1
                       0, 0, 0, 0,                 // hostname2 empty, port2 0
                       0, 2, 'c', 'c', 0x1F, 0x90, // hostname3, port3 8080
                       0, 0, 0x12, 0x67,           // SessionID 4711
                       0xCA, 0xFE, 0xBA, 0xBE,     // token
                       0, 0, 0, 6};                // flags

// 32 consecutive byte values from `first`, so the two ends identify the key: key(101) is shown as
// 101..132.
bytes key(unsigned char first) {
    bytes k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(first + i);
    return k;
}

std::string show_key(const ps::session_key& k) { return std::to_string(k[0]) + ".." + std::to_string(k[31]); }

// Works for both answer types because they name these fields alike; the `show` overloads add what
// differs.
template <class A> std::string show_servers(const A& r) {
    return "answer " + std::to_string(r.answer) + " minor " + std::to_string(r.minor_version) + " " + r.hostname1 + ":" +
           std::to_string(r.port1) + " " + r.hostname2 + ":" + std::to_string(r.port2) + " " + r.hostname3 + ":" +
           std::to_string(r.port3) + " session " + std::to_string(r.SessionID) + " token " + std::to_string(r.token) +
           " flags " + std::to_string(r.flags);
}
std::string show(const ps::host_answer& r) {
    return show_servers(r) + " viewers " + std::to_string(r.max_viewers) + " keys " + show_key(r.session_pw) + " " +
           show_key(r.client_pw);
}
std::string show(const ps::guest_answer& r) {
    return show_servers(r) + " texts '" + narrow(r.Title) + "' '" + narrow(r.Text) + "' '" + narrow(r.Link) + "' '" +
           narrow(r.Mail) + "' keys " + show_key(r.session_pw) + " " + show_key(r.client_pw);
}

// The first two bytes are the length of the whole packet, themselves included, and the third is
// the message id. The guest's 17 bytes of body thus give 20. Text lengths count characters, not
// bytes, and wide characters go low byte first although the numbers go high byte first.
TEST_F(Broker, RequestsOnTheWire) {
    struct row {
        const char* what;
        std::function<void(ds::license_stream&)> write;
        bytes wire;
    };
    const std::vector<row> table = {
        {"guest joining 4711 with a three-character password: 17 bytes, length 20",
         [](auto& s) { ps::write_guest_connect_request(s, {5, 4711, L"abc"}); },
         {0, 20, 1, 0, 0, 0, 5, 0, 0, 0x12, 0x67, 0, 3, 'a', 0, 'b', 0, 'c', 0, 0}},
        {"host opening a session",
         [](auto& s) {
             // The version is left at its default, which appears on the wire as 5.
             ps::host_connect_request r;
             r.text = "v1";
             r.password = L"p";
             ps::write_host_connect_request(s, r);
         },
         {0, 15, 0, 0, 0, 0, 5, 0, 2, 'v', '1', 0, 1, 'p', 0}},
        {"host with an empty text", [](auto& s) { ps::write_host_connect_request(s, {}); },
         {0, 11, 0, 0, 0, 0, 5, 0, 0, 0, 0}},
        {"log line", [](auto& s) { ps::write_log_line(s, L"hi"); }, {0, 9, 5, 0, 2, 'h', 0, 'i', 0}},
        {"hello", [](auto& s) { ps::write_broker_hello(s); }, {0, 3, 6}},
    };
    for (const row& r : table) {
        r.write(client);
        EXPECT_EQ(sent(), r.wire) << r.what;
    }
}

// A length field of two bytes ends at 65535, so 65536 characters must be refused. In the first two
// requests other fields come before the long string; had they stayed in the stream, the hello
// would not come out as its bare three bytes.
TEST_F(Broker, RefusedStringLeavesNothingBehind) {
    EXPECT_THROW(ps::write_guest_connect_request(client, {5, 1, std::wstring(65536, L'x')}), ds::exception);
    EXPECT_THROW(ps::write_host_connect_request(client, {5, std::string(65536, 'x'), L""}), ds::exception);
    EXPECT_THROW(ps::write_log_line(client, std::wstring(65536, L'x')), ds::exception);
    ps::write_broker_hello(client);
    EXPECT_EQ(sent(), (bytes{0, 3, 6}));
}

// Answers as the broker sends them: exact, longer than the fields, and cut short anywhere.
TEST_F(Broker, AnswerReaders) {
    struct row {
        const char* what;
        std::uint8_t id;
        bytes body;
        std::function<std::string(ds::license_stream&)> read;
        std::string expected;
    };
    const auto host = [](ds::license_stream& s) {
        ps::host_answer r;
        // The stale name serves both outcomes: a short refusal must clear it, and a read that
        // throws must leave it in place.
        r.hostname2 = "old"; // a record that starts empty, whatever it held
        const std::string before = show(r);
        try {
            ps::read_host_answer(s, r);
        } catch (const ds::exception&) {
            return show(r) == before ? std::string("threw") : std::string("threw, record changed");
        }
        return show(r);
    };
    const auto guest = [](ds::license_stream& s) {
        ps::guest_answer r;
        r.Title = L"old";
        const std::string before = show(r);
        try {
            ps::read_guest_answer(s, r);
        } catch (const ds::exception&) {
            return show(r) == before ? std::string("threw") : std::string("threw, record changed");
        }
        return show(r);
    };
    const std::vector<row> table = {
        {"host OK", 2, cat({{0}, servers, {0, 0, 0, 25}, key(1), key(101)}), host,
         "answer 0 minor 9 a:443 :0 cc:8080 session 4711 token 3405691582 flags 6 viewers 25 keys 1..32 101..132"},
        {"host answer 3 of one byte", 2, {3}, host,
         "answer 3 minor 0 :0 :0 :0 session 0 token 0 flags 0 viewers 0 keys 0..0 0..0"},
        {"guest OK with four empty texts", 3, cat({{0}, servers, {0, 0, 0, 0, 0, 0, 0, 0}, key(7), key(200)}), guest,
         "answer 0 minor 9 a:443 :0 cc:8080 session 4711 token 3405691582 flags 6 texts '' '' '' '' keys 7..38 200..231"},
        {"guest OK with texts", 3,
         cat({{0}, servers, {0, 1, 'T', 0, 0, 1, 'X', 0, 0, 1, 'L', 0, 0, 1, 'M', 0}, key(0), key(0)}), guest,
         "answer 0 minor 9 a:443 :0 cc:8080 session 4711 token 3405691582 flags 6 texts 'T' 'X' 'L' 'M' keys 0..31 0..31"},
        {"guest wrong password", 3, {4}, guest,
         "answer 4 minor 0 :0 :0 :0 session 0 token 0 flags 0 texts '' '' '' '' keys 0..0 0..0"},
    };
    // Delivers one body, reads it and leaves the client ready for the next packet. A successful
    // read must have released its packet already; after a throw the packet is still there and is
    // dropped here, or the next answer could not be received.
    const auto run = [&](const row& r, const bytes& body) {
        answer(r.id, body);
        testing::internal::CaptureStdout(); // the stream reports what it passes over
        const std::string got = r.read(client);
        if (client.state() == ds::license_stream::complete) {
            if (got != "threw") ADD_FAILURE() << r.what << ": read without releasing the packet";
            client.ignore_rest();
        }
        testing::internal::GetCapturedStdout();
        return got;
    };
    for (const row& r : table) {
        EXPECT_EQ(run(r, r.body), r.expected) << r.what;
        bytes longer = r.body;
        longer.insert(longer.end(), {9, 9, 9});
        EXPECT_EQ(run(r, longer), r.expected) << r.what << " (longer)";
        // Cuts the body at each length from 0 to one byte short. The host's OK answer has 100
        // bytes, so it gives 100 cuts, and a leading 0 alone is not enough: that answer demands
        // the remaining fields. One-byte refusals have just the empty cut.
        for (std::size_t n = 0; n < r.body.size(); ++n)
            EXPECT_EQ(run(r, bytes(r.body.begin(), r.body.begin() + n)), "threw") << r.what << " cut to " << n;
    }
    // still in step
    answer(6, {});
    // An empty packet is released at once only if the rows before it left no bytes unread.
    EXPECT_TRUE(client.release_if_empty());
}

// All four packets are on the link before the client reads the first, so the reader has to find
// the borders itself.
TEST_F(Broker, LogoChunksJoinUntilTheEmptyMessage) {
    const std::size_t chunks[] = {1000, 1000, 234};
    unsigned char value = 0;
    for (std::size_t n : chunks) {
        bytes chunk(n);
        // `value` runs on across the chunks and wraps at 256, so byte i of the joined logo must
        // equal i modulo 256; a lost or swapped chunk would break the sequence.
        for (auto& b : chunk) b = value++;
        broker.write(chunk.data(), static_cast<std::uint32_t>(n));
        broker.end_packet(4);
    }
    broker.end_packet(4);
    carry(broker_link, client_link);
    zbk::raw_vector<unsigned char> logo;
    for (;;) {
        ASSERT_TRUE(client.receive_packet());
        client.expect(4);
        // Asked before reading, since the empty message ends the logo and has nothing to append.
        if (client.release_if_empty()) break;
        ds::read_append(client, logo, client.remaining());
    }
    ASSERT_EQ(logo.size(), 2234u);
    for (std::size_t i = 0; i < logo.size(); ++i) ASSERT_EQ(logo[i], static_cast<unsigned char>(i)) << i;
    EXPECT_EQ(client.state(), ds::license_stream::waiting_header);
}

} // namespace
