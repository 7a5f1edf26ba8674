/*
 * Encrypts and decrypts whole blocks in place through one OpenSSL context per object. Construction
 * and set_key expand the key in init_engine; encrypt and decrypt check mode and length, then share
 * transform, which restarts the vector and runs the range as one chain. The object owns its
 * context: a move hands it over and leaves null behind, and using the emptied object on data or
 * keying it throws. pad_random fills a buffer up to the whole blocks the cipher demands.
 */
#include "protocol/cipher.hpp"

#include "foundation/exception.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace ds {

namespace {
const unsigned char zero_iv[aes_cbc::block_size] = {};
} // namespace

aes_cbc::aes_cbc(mode_type mode) : mode_(mode) {
    ctx_ = EVP_CIPHER_CTX_new();
    if (!ctx_) throw ds::exception(L"EVP_CIPHER_CTX_new() failed!");
    // The destructor does not run for a constructor that throws, so the context has to be freed
    // here.
    try {
        init_engine();
    } catch (...) {
        EVP_CIPHER_CTX_free(ctx_);
        throw;
    }
}

aes_cbc::aes_cbc(aes_cbc&& other) noexcept : mode_(other.mode_), ctx_(std::exchange(other.ctx_, nullptr)) {
    std::memcpy(key_, other.key_, key_size);
}

aes_cbc& aes_cbc::operator=(aes_cbc&& other) noexcept {
    if (this != &other) {
        EVP_CIPHER_CTX_free(ctx_);
        ctx_ = std::exchange(other.ctx_, nullptr);
        mode_ = other.mode_;
        std::memcpy(key_, other.key_, key_size);
    }
    return *this;
}

aes_cbc::~aes_cbc() {
    // The pointer is null after a move; the library's free function accepts that.
    EVP_CIPHER_CTX_free(ctx_);
    OPENSSL_cleanse(key_, key_size);
}

void aes_cbc::set_key(const unsigned char (&key)[key_size]) { set_key(&key[0]); }

void aes_cbc::set_key(const unsigned char* key) {
    std::memcpy(key_, key, key_size);
    init_engine();
}

// The key schedule is expanded here only; each call merely resets the vector.
void aes_cbc::init_engine() {
    if (!ctx_) throw ds::exception(L"aes_cbc: cipher was moved from!");
    // Padding is off because the library would otherwise hold back the last block when decrypting,
    // and transform expects as many bytes out as in.
    if (EVP_CipherInit_ex(ctx_, EVP_aes_256_cbc(), nullptr, key_, zero_iv, mode_ == mode_encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_, 0) != 1)
        throw ds::exception(L"EVP_CipherInit_ex() failed!");
}

void aes_cbc::encrypt(unsigned char* begin, unsigned char* end) {
    if (mode_ != mode_encrypt) throw ds::exception(L"encrypt: mode is not mode_encrypt!");
    // An empty range passes and does nothing; 17 bytes throw before a byte is changed.
    if (end < begin || (end - begin) % block_size != 0)
        throw ds::exception(L"encrypt: [begin,end) length is not a multiple of 128 bit!");
    transform(begin, end, L"blockEncrypt() failed!");
}

void aes_cbc::decrypt(unsigned char* begin, unsigned char* end) {
    if (mode_ != mode_decrypt) throw ds::exception(L"decrypt: mode is not mode_decrypt!");
    if (end < begin || (end - begin) % block_size != 0)
        throw ds::exception(L"decrypt: [begin,end) length is not a multiple of 128 bit!");
    transform(begin, end, L"blockDecrypt() failed!");
}

void aes_cbc::transform(unsigned char* begin, unsigned char* end, const wchar_t* failure) {
    if (begin == end) return;
    // The null cipher and key keep the expanded schedule and -1 keeps the direction, so only the
    // vector is set.
    if (!ctx_ || EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, zero_iv, -1) != 1) throw ds::exception(failure);
    // one chain over the whole range, fed in pieces that fit the library's int count
    constexpr std::size_t max_piece = (INT_MAX / block_size) * block_size;
    while (begin != end) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - begin), max_piece);
        int out = 0;
        if (EVP_CipherUpdate(ctx_, begin, &out, begin, static_cast<int>(n)) != 1 || out != static_cast<int>(n))
            throw ds::exception(failure);
        begin += n;
    }
}

// A size of 20 gains 12 bytes, a size of 32 none. If the random source fails, the buffer is still
// unchanged.
void pad_random(zbk::raw_vector<unsigned char>& buffer) {
    const std::size_t n = padding_size(buffer.size());
    if (n == 0) return;
    unsigned char bytes[16];
    if (RAND_bytes(bytes, static_cast<int>(n)) != 1) throw ds::exception(L"pad_random: RAND_bytes() failed!");
    buffer.insert(buffer.end(), bytes, bytes + n);
}

} // namespace ds
