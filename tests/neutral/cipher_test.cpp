/*
 * Checks AES-256 in CBC mode and the random padding to whole blocks. The cipher tests share a
 * fixture whose encrypter and decrypter hold the same key, and they work in place on the caller's
 * bytes. Known answers come first, then chaining, a round trip and the refusals. The padding tests
 * need no cipher; they look at sizes, at the bytes that must stay and at whether the fill varies.
 */
#include "protocol/cipher.hpp"

#include "foundation/exception.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Turns pairs of hex digits into bytes; an odd digit at the end is ignored.
bytes hex(const std::string& h) {
    bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

// The key is 00 01 .. 1f, which the published AES-256 example uses, so its ciphertext can be
// compared directly.
struct Cipher : ::testing::Test {
    unsigned char key[32];
    ds::aes_cbc enc{ds::aes_cbc::mode_encrypt};
    ds::aes_cbc dec{ds::aes_cbc::mode_decrypt};
    void SetUp() override {
        for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i);
        enc.set_key(key);
        dec.set_key(key);
    }
};

// With a zero starting vector the first CBC block equals plain AES of that block, so the
// single-block example of the standard applies.
TEST_F(Cipher, Fips197AppendixC3) {
    bytes block = hex("00112233445566778899aabbccddeeff");
    enc.encrypt(block.data(), block.data() + 16);
    EXPECT_EQ(block, hex("8ea2b7ca516745bfeafc49904b496089"));
    dec.decrypt(block.data(), block.size());
    EXPECT_EQ(block, hex("00112233445566778899aabbccddeeff"));
}

TEST_F(Cipher, ChainsWithinACallAndRestartsEveryCall) {
    bytes one = hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    bytes two = one;
    enc.encrypt(one.data(), one.data() + 32);
    EXPECT_EQ(bytes(one.begin(), one.begin() + 16), hex("8ea2b7ca516745bfeafc49904b496089"));
    EXPECT_NE(std::memcmp(one.data(), one.data() + 16, 16), 0) << "equal halves, different blocks";
    // The same two blocks in two calls: the second starts afresh and repeats the first ciphertext,
    // whereas one call mixes the first ciphertext into the second block.
    enc.encrypt(two.data(), two.data() + 16);
    enc.encrypt(two.data() + 16, two.data() + 32);
    EXPECT_EQ(std::memcmp(one.data(), two.data(), 16), 0);
    EXPECT_NE(std::memcmp(one.data() + 16, two.data() + 16, 16), 0);
    EXPECT_EQ(std::memcmp(two.data(), two.data() + 16, 16), 0) << "each call starts from the zero vector";
}

TEST_F(Cipher, RoundTripOfAPacketAndKeyChange) {
    bytes plain(32768);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7 + 3);
    bytes data = plain;
    enc.encrypt(data.data(), data.data() + data.size());
    EXPECT_NE(data, plain);
    dec.decrypt(data.data(), data.data() + data.size());
    EXPECT_EQ(data, plain);

    // a decrypter with another key does not restore the text; the zero key is the first one
    ds::aes_cbc unkeyed(ds::aes_cbc::mode_decrypt);
    const unsigned char zero[32] = {};
    EXPECT_EQ(std::memcmp(unkeyed.key(), zero, 32), 0);
    // `data` is back to the plain text here, so its first 64 bytes can be encrypted again.
    enc.encrypt(data.data(), data.data() + 64);
    unkeyed.decrypt(data.data(), 64);
    EXPECT_NE(std::memcmp(data.data(), plain.data(), 64), 0);
}

// A length of 17 in the wrong mode reports the mode, which shows the order of the checks. A length
// of 0 passes in the right mode and touches nothing.
TEST_F(Cipher, RefusalsLeaveTheBytesUnchanged) {
    bytes b(32, 0x5A);
    const bytes before = b;
    // the mode is checked before the length
    struct row {
        ds::aes_cbc* cipher;
        bool encrypting;
        std::size_t length;
        const wchar_t* message;
    } const table[] = {
        {&dec, true, 17, L"encrypt: mode is not mode_encrypt!"},
        {&enc, false, 16, L"decrypt: mode is not mode_decrypt!"},
        {&dec, true, 0, L"encrypt: mode is not mode_encrypt!"},
        {&enc, true, 17, L"encrypt: [begin,end) length is not a multiple of 128 bit!"},
        {&dec, false, 17, L"decrypt: [begin,end) length is not a multiple of 128 bit!"},
        {&enc, true, 0, L"(no exception)"},
        {&dec, false, 0, L"(no exception)"},
    };
    for (const auto& r : table) {
        std::wstring message = L"(no exception)";
        try {
            if (r.encrypting) r.cipher->encrypt(b.data(), b.data() + r.length);
            else r.cipher->decrypt(b.data(), r.length);
        } catch (const ds::exception& e) {
            message = e.message;
        }
        EXPECT_EQ(message, r.message) << r.length;
    }
    EXPECT_EQ(b, before);
}

zbk::raw_vector<unsigned char> filled(std::size_t n, unsigned char value) {
    zbk::raw_vector<unsigned char> b;
    b.resize(n);
    // An empty vector may have no storage, so memset is not called for it.
    if (n) std::memset(b.data(), value, n);
    return b;
}

// A size is filled up to the next multiple of 16: 17 needs 15 more, while 16 and 0 need none, so
// no extra block is added to full data.
TEST(Padding, SizesAndRandomFill) {
    const std::size_t n[] = {0, 1, 15, 16, 17, 31};
    const std::size_t pad[] = {0, 15, 1, 0, 15, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(ds::padding_size(n[i]), pad[i]) << n[i];
        EXPECT_EQ(ds::padded_size(n[i]), n[i] + pad[i]) << n[i];
    }
    auto b = filled(5, 0xAB);
    ds::pad_random(b);
    ASSERT_EQ(b.size(), 16u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], 0xAB);
    auto full = filled(32, 1);
    zbk::raw_vector<unsigned char> empty;
    ds::pad_random(full);
    ds::pad_random(empty);
    EXPECT_EQ(full.size(), 32u);
    EXPECT_EQ(empty.size(), 0u);
    // the padding is not a fixed pattern: eight fills of 15 bytes are not all alike
    bool differ = false;
    auto first = filled(1, 0);
    ds::pad_random(first);
    // Stops at the first fill that differs. One fill could equal the first by chance; eight in a
    // row practically cannot.
    for (int round = 0; round < 8 && !differ; ++round) {
        auto next = filled(1, 0);
        ds::pad_random(next);
        differ = next != first;
    }
    EXPECT_TRUE(differ);
}

} // namespace
