// The session-server and broker packet streams over a socket of memory buffers.
#include "foundation/field_codec.hpp"
#include "protocol/crypto_stream.hpp"
#include "protocol/license_stream.hpp"
#include "support/memory_link.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <numeric>

namespace {

using zv_test::carry;
using zv_test::memory_link;
using bytes = std::vector<unsigned char>;

unsigned char server_key[32];
unsigned char client_key[32];

// Joins an outgoing and an incoming stream with the same two keys, each over its own memory link.
// Bytes cross only when a test moves them, which leaves room to cut, alter or inspect them on the
// way.
struct Crypto : ::testing::Test {
    memory_link out_link, in_link;
    ds::crypto_ostream out{&out_link};
    ds::crypto_istream in{&in_link};

    void SetUp() override {
        // The two keys differ in each byte, so a mix-up of server and client key cannot pass
        // unnoticed.
        for (int i = 0; i < 32; ++i) server_key[i] = static_cast<unsigned char>(i), client_key[i] = static_cast<unsigned char>(0xA0 + i);
        out.set_server_key(server_key);
        out.set_client_key(client_key);
        in.set_server_key(server_key);
        in.set_client_key(client_key);
    }
    // Writes the server part first and opens the client part only when there is client data;
    // end_packet() then closes the packet under the given type.
    void send(std::uint8_t type, const bytes& server, const bytes& client = {}) {
        if (!server.empty()) out.write(server.data(), static_cast<std::uint32_t>(server.size()));
        if (!client.empty()) {
            out.begin_client_part();
            out.write(client.data(), static_cast<std::uint32_t>(client.size()));
        }
        out.end_packet(type);
    }
    // the header as it went out, decrypted independently
    ds::crypto_header sent_header(std::size_t offset = 0) {
        out_link.pump();
        unsigned char raw[32];
        // Works on a copy, because the decryption is done in place and the outbox is compared
        // again later.
        std::copy(out_link.outbox.begin() + offset, out_link.outbox.begin() + offset + 32, raw);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        const unsigned char iv[16] = {};
        int n = 0;
        EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, server_key, iv);
        // The header is exactly two cipher blocks without padding. With padding on, OpenSSL would
        // hold the last block back for a final call.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_DecryptUpdate(ctx, raw, &n, raw, 32);
        EVP_CIPHER_CTX_free(ctx);
        return ds::crypto_header::parse(raw);
    }
};

TEST_F(Crypto, FramingOfServerAndClientParts) {
    // Each part is padded to 16 on its own, and the client part starts behind the padded server
    // part. For 1 + 20 bytes the server data ends at 1, the client data at 16 + 20 = 36, and the
    // body is padded to 48. Without client data its end is the padded server length.
    struct {
        std::size_t server, client;
        std::uint16_t end_server, end_client, length;
    } const cases[] = {
        {1, 0, 1, 16, 16}, {1, 20, 1, 36, 48}, {16, 0, 16, 16, 16}, {17, 0, 17, 32, 32}, {0, 5, 0, 5, 16}, {16, 16, 16, 32, 32},
    };
    std::size_t offset = 0;
    std::uint32_t id = 0;
    for (const auto& c : cases) {
        send(17, bytes(c.server, 0x5A), bytes(c.client, 0xC3));
        const ds::crypto_header h = sent_header(offset);
        EXPECT_EQ(h.end_server_data, c.end_server) << c.server << "+" << c.client;
        EXPECT_EQ(h.end_client_data, c.end_client);
        EXPECT_EQ(h.length, c.length);
        EXPECT_EQ(h.packet_type, 17);
        EXPECT_EQ(h.packet_id, id++);
        EXPECT_EQ(h.reserved, 0);
        // A packet takes 32 bytes of header plus its body: the first ends at 48, the second at 48
        // + 32 + 48 = 128.
        offset += 32 + c.length;
        EXPECT_EQ(out_link.outbox.size(), offset);
    }
    EXPECT_EQ(out.count(), id);
}

TEST_F(Crypto, RoundTripReleasesAtTheEnd) {
    // The body is 32 bytes long: one server byte padded to 16, then client data from 16 to 21.
    send(7, {0x01}, {0x06, 0, 0, 0, 0x41});
    send(17, {0x00});
    carry(out_link, in_link);
    ASSERT_TRUE(in.receive_packet());
    EXPECT_TRUE(in.expect(7, L"test"));
    EXPECT_FALSE(in.client_part_empty());
    unsigned char route = 0;
    in.read(&route, 1);
    EXPECT_EQ(route, 1);
    EXPECT_EQ(in.position(), 16u); // the server padding was passed over
    EXPECT_EQ(in.remaining_client_read(), 5u);
    unsigned char client[5];
    in.read(client, 5);
    EXPECT_EQ(client[4], 0x41);
    // Taking the last client byte releases the packet; no separate call is needed, and the padding
    // behind it is skipped.
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);

    ASSERT_TRUE(in.receive_packet());
    EXPECT_TRUE(in.client_part_empty());
    // Asking for client bytes here is an error, not an answer of 0.
    EXPECT_THROW(in.remaining_client_read(), ds::exception);
    unsigned char b = 9;
    in.read(&b, 1); // the last server byte of a packet without client data releases it
    EXPECT_EQ(b, 0);
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
    try {
        in.read(&b, 1);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"icrypto: Tried to read data but the packet has not been fully received!");
    }
    // Ids 0 and 1 have been taken.
    EXPECT_EQ(in.expected_id(), 2u);
}

TEST_F(Crypto, MaximumLength) {
    out.write(bytes(1, 0).data(), 1);
    out.begin_client_part();
    // The single server byte uses up a whole block of the 32768 allowed.
    EXPECT_EQ(out.remaining_write(), 32768u - 16u);
    out.write(bytes(32768 - 16, 1).data(), 32768 - 16);
    EXPECT_EQ(out.remaining_write(), 0u);
    out.end_packet(4); // exactly 32768
    EXPECT_EQ(sent_header().length, 32768);

    const std::size_t before = out_link.outbox.size();
    out.write(bytes(1, 0).data(), 1);
    out.begin_client_part();
    // write() accepts the byte too many; the limit is enforced in end_packet(). 16 + 32753 = 32769
    // is padded to the 32784 named in the message.
    out.write(bytes(32768 - 16 + 1, 1).data(), 32768 - 16 + 1);
    try {
        out.end_packet(4);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"crypto_ostream::end_packet(): max packet length exceeded. Output length was 32784!");
    }
    out_link.pump();
    EXPECT_EQ(out_link.outbox.size(), before);
    // The refused packet has not used up an id, so the next one carries 1 and the receiver sees no
    // gap.
    EXPECT_EQ(out.count(), 1u);
    EXPECT_EQ(out.body_size(), 0u); // the next packet starts clean
    EXPECT_FALSE(out.in_client_part());
    send(17, {0});
    EXPECT_EQ(sent_header(before).packet_id, 1u);
    EXPECT_EQ(sent_header(before).length, 16);
}

TEST_F(Crypto, RemainingWriteOnlyInTheClientPart) {
    try {
        out.remaining_write();
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"crypto_ostream::remaining_write() called but we are not in the client part!");
    }
}

TEST_F(Crypto, BodyArrivingInPieces) {
    send(8, bytes(5, 1), bytes(90, 2)); // length 96 + 16 = 112
    out_link.pump();
    const bytes wire = out_link.outbox;
    // The whole header and 50 of the 112 body bytes.
    in_link.feed(bytes(wire.begin(), wire.begin() + 32 + 50));
    in_link.pump();
    EXPECT_FALSE(in.receive_packet());
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_body);
    // Asking again without new bytes must neither fail nor lose the header already read.
    EXPECT_FALSE(in.receive_packet());
    in_link.feed(bytes(wire.begin() + 32 + 50, wire.end()));
    in_link.pump();
    EXPECT_TRUE(in.receive_packet());
    EXPECT_EQ(in.length(), 112);
}

TEST_F(Crypto, ChangedServerPartIsDroppedChangedClientPartIsNot) {
    send(8, bytes(5, 1), bytes(20, 2));
    send(8, bytes(5, 1), bytes(20, 2));
    out_link.pump();
    bytes wire = out_link.outbox;
    // Byte 3 of the first body, inside its padded server block.
    wire[32 + 3] ^= 0x40;                 // first packet, server part
    // Each packet is 32 + 48 bytes. Byte 20 of the second body lies behind the 16 of the server
    // part, so it belongs to the client part.
    wire[(32 + 48) + 32 + 20] ^= 0x40;    // second packet, client part
    in_link.feed(wire);
    in_link.pump();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(in.receive_packet());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "icrypto: hash values do not match!\n");
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
    // The hash covers the server part only, so this change is not noticed here. The dropped packet
    // did count its id, otherwise this one with id 1 would be out of step.
    EXPECT_TRUE(in.receive_packet());
}

TEST_F(Crypto, WrongTypeIsDroppedWithItsReason) {
    send(5, {0});
    send(17, {0});
    carry(out_link, in_link);
    ASSERT_TRUE(in.receive_packet());
    testing::internal::CaptureStderr();
    // Unlike a broken sequence, a wrong type costs only this packet: expect() reports it, releases
    // it and returns false.
    EXPECT_FALSE(in.expect(13, L"hello"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid packet: Received id: 5, reason: \"crypto_istream: expected header with id 13 but got 5 (hello)!\"\n");
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
    ASSERT_TRUE(in.receive_packet());
    EXPECT_EQ(in.packet_type(), 17);
}

TEST_F(Crypto, AnIdOutOfSequenceEndsTheStreamWithBothIds) {
    // Shares the link with the first sender but counts for itself, so its packet lands in the
    // middle of the other's sequence.
    ds::crypto_ostream other(&out_link); // a second sender: its first id is 0 again
    other.set_server_key(server_key);
    other.set_client_key(client_key);
    send(17, {0});
    send(17, {0});
    other.write(bytes(40, 3).data(), 40);
    other.end_packet(9); // id 0 where 2 is expected, with a body of 48
    send(13, {0});       // id 2: in step again, but what came between is not known
    carry(out_link, in_link);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(in.receive_packet());
        // Releases the packet, so that the next receive_packet() starts at a header.
        in.ignore_rest();
    }
    EXPECT_EQ(in.link_failure(), L"");
    testing::internal::CaptureStderr();
    // Kept in a variable so that the capture of stderr ends before anything is checked.
    const bool received = in.receive_packet();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "icrypto: packet ids do not match! Expected 2 but got 0!\n");
    EXPECT_FALSE(received);
    EXPECT_EQ(in.link_failure(), L"icrypto: packet ids do not match! Expected 2 but got 0!");
    EXPECT_FALSE(in.receive_packet()) << "nothing after it is handed out";
    // The count stays at the id that was missed, although a packet with id 2 lies behind.
    EXPECT_EQ(in.expected_id(), 2u);
}

TEST_F(Crypto, ADetachedStreamThrowsInsteadOfReachingItsSocket) {
    send(17, {0});
    carry(out_link, in_link);
    // Detached with a whole packet waiting, so the exception comes from the detaching and not from
    // a lack of data.
    in.detach();
    EXPECT_THROW(in.receive_packet(), ds::exception);
    out.detach();
    out.write("x", 1);
    try {
        out.end_packet(17);
        ADD_FAILURE() << "a packet went out";
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"crypto_ostream: the link of this stream was replaced!");
    }
    // Only the packet sent before detach() was counted.
    EXPECT_EQ(out.count(), 1u);
}

TEST_F(Crypto, ReadsBeyondThePacketAreRefused) {
    // The server part ends at 4 and is padded to 16, the client part ends at 19, and the body is
    // 32 long.
    send(8, bytes(4, 1), bytes(3, 2));
    carry(out_link, in_link);
    ASSERT_TRUE(in.receive_packet());
    unsigned char buf[64];
    in.read(buf, 4);
    try {
        // The first read moved the position to 16, so 4 more would end at 20, one past the client
        // data. The padding up to 32 does not count as readable.
        in.read(buf, 4);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_NE(e.message.find(L"tried to read 20 total bytes but only 19 are available"), std::wstring::npos);
        EXPECT_EQ(e.message.rfind(L"(packet_type: 8, length: 32, end_server_data: 4, end_client_data: 19) ", 0), 0u);
    }
    // A refused read takes nothing, so the packet is still there to be read or dropped.
    EXPECT_EQ(in.state(), ds::crypto_istream::complete);
    in.ignore_rest();
    EXPECT_EQ(in.state(), ds::crypto_istream::waiting_header);
}

// Headers a peer could send: encrypted properly, but with values that do not fit together.
TEST_F(Crypto, InconsistentHeadersEndTheStream) {
    // For example, a client end of 17 is padded to 32 and does not fit a length of 16. A server
    // end of 17 is padded to 32 and passes a client end of 20. 0xFFF0 is a multiple of 16 but
    // above the limit of 32768.
    struct {
        std::uint16_t length, end_server, end_client;
        const wchar_t* part;
    } const cases[] = {
        {16, 1, 17, L"padded client length exceeds"}, {16, 17, 32, L"padded client length exceeds"},
        {0, 0, 0, L"padded"}, // 0 passes the first two checks; the length check names it
        {16, 1, 0, L"real length is 0"}, {24, 1, 16, L"no multiple of 16"}, {32, 17, 20, L"exceeds the client data end"},
        {0xFFF0, 1, 16, L"no multiple of 16 or above"},
    };
    for (const auto& c : cases) {
        memory_link link;
        ds::crypto_istream reader(&link);
        // The header is encrypted with the server key alone, so this reader needs no client key.
        reader.set_server_key(server_key);
        ds::crypto_header h;
        h.length = c.length;
        h.packet_type = 17;
        h.packet_id = 0;
        h.end_server_data = c.end_server;
        h.end_client_data = c.end_client;
        unsigned char raw[32];
        h.serialise(raw);
        ds::aes_cbc enc(ds::aes_cbc::mode_encrypt);
        enc.set_key(server_key);
        enc.encrypt(raw, raw + 32);
        // Only the header is fed: the stream has to fail on it at once, without waiting for the
        // announced body.
        link.feed(bytes(raw, raw + 32));
        link.pump();
        // the framing is lost: a link failure for the owner, no packet, nothing after it
        EXPECT_FALSE(reader.receive_packet()) << c.length << " " << c.end_server << " " << c.end_client;
        const std::wstring& why = reader.link_failure();
        EXPECT_EQ(why.rfind(L"Header consistency check failed: ", 0), 0u) << std::string(why.begin(), why.end());
        if (c.length != 0) {
            EXPECT_NE(why.find(c.part), std::wstring::npos) << std::string(why.begin(), why.end());
        }
        // A second call must not take up reading again after the failure.
        EXPECT_FALSE(reader.receive_packet());
    }
}

TEST(ReadAppend, GrowsOnlyByWhatWasRead) {
    const unsigned char src[] = {1, 2, 3};
    ds::memory_istream s(src, 3);
    zbk::raw_vector<unsigned char> v(2, 9);
    ds::read_append(s, v, 2);
    EXPECT_EQ(v.size(), 4u);
    // One byte is left where two are asked for. The size stays at 4, so the failed read leaves no
    // unread elements at the end.
    EXPECT_THROW(ds::read_append(s, v, 2), ds::exception);
    EXPECT_EQ(v.size(), 4u);
}

// ---- broker stream

struct License : ::testing::Test {
    // One link serves both directions: what the stream sends gathers in the outbox, what a test
    // feeds is what the stream reads.
    memory_link link;
    ds::license_stream stream{&link};
    void arrive(const bytes& b) {
        link.feed(b);
        link.pump();
    }
};

TEST_F(License, EmptyMessageAndBody) {
    stream.end_packet(6);
    const std::uint32_t v = 5;
    ds::put_u32(stream, v);
    stream.end_packet(1);
    link.pump();
    // A message is a length of two bytes, high byte first, an id and the body. The length counts
    // these three bytes too: 3 for the empty message, 7 for the one with a 32-bit value.
    EXPECT_EQ(link.outbox, (bytes{0x00, 0x03, 0x06, 0x00, 0x07, 0x01, 0, 0, 0, 5}));
}

TEST_F(License, LargestBodyAndOneMore) {
    // 65532 + 3 = 65535, the largest length that two bytes can hold.
    bytes body(65532, 0x11);
    stream.write(body.data(), 65532);
    stream.end_packet(5);
    link.pump();
    EXPECT_EQ(link.outbox.size(), 65535u);
    stream.write(body.data(), 65532);
    // The byte too many is accepted here and refused by end_packet().
    stream.write(body.data(), 1);
    EXPECT_THROW(stream.end_packet(5), ds::exception);
    stream.end_packet(6); // nothing of the failed body is left
    link.pump();
    // The 65535 from before plus 3 for the empty message; nothing of the refused body went out.
    EXPECT_EQ(link.outbox.size(), 65538u);
}

TEST_F(License, ReceiveReadAndRelease) {
    arrive({0x00, 0x03, 0x04});
    ASSERT_TRUE(stream.receive_packet());
    EXPECT_EQ(stream.remaining(), 0u);
    // An empty body has no last byte whose reading could release the packet, so it takes this
    // call.
    EXPECT_TRUE(stream.release_if_empty());
    EXPECT_EQ(stream.state(), ds::license_stream::waiting_header);

    // Length 6 announces three body bytes, which arrive in two further pieces; the last piece also
    // brings the next header.
    arrive({0x00, 0x06, 0x02});
    EXPECT_FALSE(stream.receive_packet());
    arrive({0x07, 0x08});
    EXPECT_FALSE(stream.receive_packet());
    arrive({0x09, 0x00, 0x03, 0x06});
    ASSERT_TRUE(stream.receive_packet());
    EXPECT_FALSE(stream.release_if_empty());
    try {
        // Here a wrong id is an exception, and the packet stays available afterwards.
        stream.expect(3);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"license_stream: expected header with id 3 but got 2!");
    }
    unsigned char b[4];
    try {
        stream.read(b, 4);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"license_stream::read(): out of range! Tried to read 4 bytes but only 3 are available!");
    }
    EXPECT_EQ(stream.state(), ds::license_stream::complete);
    // The refused read took nothing, so reading still starts at the first body byte.
    stream.read(b, 2);
    EXPECT_EQ(b[1], 0x08);
    // One byte is left. The refusal leaves it in place, and taking just that one releases the
    // packet.
    EXPECT_THROW(stream.consume(2), ds::exception);
    stream.consume(1);
    ASSERT_TRUE(stream.receive_packet()); // the next header, right behind
    EXPECT_EQ(stream.header().id, 6);
}

TEST_F(License, IgnoreRestTakesTheNextHeaderNext) {
    // Length 13 is the three header bytes plus 10 of filler, followed directly by a message with
    // the single byte 0x2A.
    bytes wire{0x00, 13, 0x09};
    wire.resize(13, 0xEE);
    wire.insert(wire.end(), {0x00, 0x04, 0x08, 0x2A});
    arrive(wire);
    ASSERT_TRUE(stream.receive_packet());
    testing::internal::CaptureStdout();
    // Must stop exactly at the end of the filler; one byte more or less and the next header would
    // be read from the wrong place.
    stream.ignore_rest();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "void ds::license_stream::ignore_rest(): Ignoring 10 Bytes\n");
    ASSERT_TRUE(stream.receive_packet());
    unsigned char b = 0;
    stream.read(&b, 1);
    EXPECT_EQ(b, 0x2A);
}

TEST_F(License, LengthBelowTheHeaderIsRejected) {
    // The length includes the header itself, so 3 is the least possible and 2 would mean a
    // negative body.
    arrive({0x00, 0x02, 0x01});
    EXPECT_THROW(stream.receive_packet(), ds::exception);
}

} // namespace
