/*
 * Checks the PPMd codec from outside: fixed table values and byte streams pin the format, round
 * trips over text, runs, marker words and noise check that decoding undoes encoding, and damaged
 * or endless streams check that decoding stops. Most cases go through the small helpers that turn
 * strings into byte vectors and compress, decode and hand back the result for comparison. The
 * table values and the restart counter are read through free functions rather than from a stream
 * object, so a model must have been started before the tables are read, and restarts are measured
 * as differences.
 */
#include "engine/ppmd.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = zbk::raw_vector<unsigned char>;

std::string hex(const bytes& b) {
    std::string s;
    // Two digits, the space and the terminating zero fill the four bytes exactly.
    char t[4];
    for (unsigned char c : b) {
        std::snprintf(t, sizeof t, "%02x ", c);
        s += t;
    }
    // Drops the space after the last byte; pop_back on an empty string would be undefined, hence
    // the test.
    if (!s.empty()) s.pop_back();
    return s;
}

bytes compress(const std::string& text) {
    bytes out;
    ppmd::compress(reinterpret_cast<const unsigned char*>(text.data()),
                   reinterpret_cast<const unsigned char*>(text.data()) + text.size(), out);
    return out;
}

TEST(Ppmd, StartTables) {
    bytes out;
    const unsigned char one = 'x';
    ppmd::compress(&one, &one + 1, out); // makes and starts a model
    EXPECT_EQ(ppmd::binary_probability(0, 0), 11520);
    EXPECT_EQ(ppmd::binary_probability(0, 63), 2048);
    EXPECT_EQ(ppmd::binary_probability(24, 0), 16339);
    EXPECT_EQ(ppmd::see_sum(0, 0), 40);
    EXPECT_EQ(ppmd::see_sum(22, 31), 1448);
}

// Whole streams are compared, so a change to the model or coder that still round-trips fails here
// if it alters these bytes, and with them the stored format.
TEST(Ppmd, KnownStreams) {
    EXPECT_EQ(hex(compress("A")), "41 bd 47 37 00");
    EXPECT_EQ(hex(compress("abcdefgh")), "61 03 6d f5 71 5b 2c bd ac 44 8d a0 00");
}

} // namespace

namespace {

// Both outputs start empty, so each returned count must equal the vector's size. The decoded bytes
// go back to the caller, which does the comparison with the input.
bytes roundtrip(const bytes& input, std::size_t* compressed_size = nullptr) {
    bytes packed, back;
    const std::size_t n = ppmd::compress(input.begin(), input.end(), packed);
    EXPECT_EQ(n, packed.size());
    if (compressed_size) *compressed_size = n;
    const std::size_t m = ppmd::uncompress(packed.begin(), packed.end(), back);
    EXPECT_EQ(m, back.size());
    return back;
}

bytes of(const std::string& s) {
    bytes b;
    // The length comes from size(), not from a terminator, so strings holding zero bytes arrive
    // whole; two of the round-trip inputs depend on that.
    b.insert(b.end(), reinterpret_cast<const unsigned char*>(s.data()),
             reinterpret_cast<const unsigned char*>(s.data()) + s.size());
    return b;
}

// An empty input yields no stream at all, not even an end mark, and what the output already holds
// is neither cleared nor extended.
TEST(Ppmd, EmptyRangesLeaveTheOutputAlone) {
    bytes out = of("keep");
    const unsigned char* none = nullptr;
    EXPECT_EQ(ppmd::compress(none, none, out), 0u);
    EXPECT_EQ(out, of("keep"));
    EXPECT_EQ(ppmd::uncompress(none, none, out), 0u);
    EXPECT_EQ(out, of("keep"));
}

TEST(Ppmd, RoundTrips) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "Zentrova shares screens; the quick brown fox " + std::to_string(i % 97) + "\n";
    const bytes cases[] = {of("x"), of("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), of(text), of(std::string(100000, '\0')),
                           of(std::string("\xff\x00\x40\x3f\x7f\x80", 6))};
    for (const bytes& input : cases) {
        std::size_t packed = 0;
        EXPECT_EQ(roundtrip(input, &packed), input) << input.size();
        // Tiny inputs are exempt because a stream can be larger than its input: the single byte
        // "A" takes five.
        if (input.size() > 1000) {
            EXPECT_LT(packed, input.size() / 4) << "compresses";
        }
    }
}

TEST(Ppmd, StripesOfMarkersRoundTrip) {
    // rect-encoded-like data: little-endian words with few distinct values and runs
    std::mt19937 rng(5);
    bytes input;
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t w = (rng() % 10 == 0) ? (0x01000000u | (rng() & 0xFFFFFF)) : 0x01336699u;
        // Low byte first, so the common word 0x01336699 enters the stream as 99 66 33 01.
        for (int k = 0; k < 4; ++k) input.push_back(static_cast<unsigned char>(w >> (8 * k)));
    }
    EXPECT_EQ(roundtrip(input), input);
}

TEST(Ppmd, RandomMegabyteAcrossRestarts) {
    std::mt19937 rng(1234);
    bytes input(1 << 20);
    for (auto& b : input) b = static_cast<unsigned char>(rng());
    // The counter keeps running across streams, so only differences mean something. The encoder's
    // share must be taken before decoding starts; if it is 1, the total afterwards must be 2.
    const std::size_t before = ppmd::restart_count();
    bytes packed, back;
    ppmd::compress(input.begin(), input.end(), packed);
    const std::size_t encoder_restarts = ppmd::restart_count() - before;
    EXPECT_GE(encoder_restarts, 1u) << "the model ran out of memory at least once";
    ppmd::uncompress(packed.begin(), packed.end(), back);
    EXPECT_EQ(ppmd::restart_count() - before, 2 * encoder_restarts) << "decoder restarts at the same points";
    EXPECT_TRUE(back == input);
    // Noise cannot shrink, but it may grow by at most a fiftieth: 1048576 + 20971 = 1069547 bytes
    // is the bound.
    EXPECT_LT(packed.size(), input.size() + input.size() / 50);
}

TEST(Ppmd, StreamsAreIndependent) {
    const bytes first = of("first stream, first stream, first stream");
    const bytes second = of("second one is different; second one is different");
    bytes p1, p2, alone;
    ppmd::compress(first.begin(), first.end(), p1);
    ppmd::compress(second.begin(), second.end(), p2);
    // decoding the second alone, and after the first, gives the same
    ppmd::uncompress(p2.begin(), p2.end(), alone);
    EXPECT_EQ(alone, second);
    bytes b1, b2;
    ppmd::uncompress(p1.begin(), p1.end(), b1);
    ppmd::uncompress(p2.begin(), p2.end(), b2);
    EXPECT_EQ(b1, first);
    EXPECT_EQ(b2, second);
    // the same input compresses the same every time
    bytes again;
    // This run follows a decode while the one that made p2 followed another compression, so equal
    // bytes show that nothing of the model's earlier use leaks into a new stream.
    ppmd::compress(second.begin(), second.end(), again);
    EXPECT_EQ(again, p2);
}

TEST(Ppmd, CutAndCorruptStreamsStopWithinTheInput) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "abcabcabd" + std::to_string(i);
    const bytes input = of(text);
    bytes packed;
    ppmd::compress(input.begin(), input.end(), packed);
    for (std::size_t cut : {std::size_t(1), std::size_t(3), packed.size() / 2, packed.size() - 1}) {
        bytes back;
        const std::size_t n = ppmd::uncompress(packed.begin(), packed.begin() + cut, back);
        EXPECT_EQ(n, back.size());
        EXPECT_LE(n, input.size()) << cut;
    }
    std::mt19937 rng(9);
    for (int round = 0; round < 50; ++round) {
        bytes bad = packed;
        // The XOR value lies in 1 to 255, never 0, so each round really changes one byte.
        bad[rng() % bad.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
        bytes back;
        // A damaged stream may decode to more than the original, so this call sets a limit. Only
        // the size is checked, since the content can be anything.
        ppmd::uncompress(bad.begin(), bad.end(), back, 4 + 4 * input.size());
        EXPECT_LE(back.size(), 4 + 4 * input.size());
    }
}

TEST(Ppmd, OutputLimitStopsAHostileStream) {
    // a stream of zero bytes keeps a binary context hitting: it could decode for ever
    const bytes zeros(64, 0);
    bytes back;
    const std::size_t n = ppmd::uncompress(zeros.begin(), zeros.end(), back, 5000);
    EXPECT_LE(n, 5000u);
    EXPECT_EQ(back.size(), n);
}

TEST(Ppmd, StreamAdaptersRefuseTheWrongDirection) {
    const unsigned char b = 1;
    ppmd::pin_stream in(&b, &b + 1);
    EXPECT_THROW(in.put(1), std::runtime_error);
    bytes out;
    ppmd::pout_stream o(out);
    EXPECT_THROW(o.get(), std::runtime_error);
    o.put(7);
    EXPECT_EQ(o.count(), 1u);
    // The refused put has consumed nothing, so the one byte is still there; after it, the end of
    // input is reported as -1, a value no byte can have.
    EXPECT_EQ(in.get(), 1);
    EXPECT_EQ(in.get(), -1);
}

} // namespace
