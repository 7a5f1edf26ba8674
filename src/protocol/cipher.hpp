#pragma once
// AES-256-CBC of the session-server packets, in place, whole blocks only. Every call starts again
// from the all-zero vector: both peers split a packet into the same calls.
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace ds {

class aes_cbc {
public:
    enum mode_type : std::int32_t { mode_encrypt = 0, mode_decrypt = 1 };
    static constexpr std::size_t key_size = 32;
    static constexpr std::size_t block_size = 16;

    // keyed with 32 zero bytes until set_key
    explicit aes_cbc(mode_type mode);
    aes_cbc(const aes_cbc&) = delete;
    aes_cbc& operator=(const aes_cbc&) = delete;
    aes_cbc(aes_cbc&& other) noexcept;
    aes_cbc& operator=(aes_cbc&& other) noexcept;
    ~aes_cbc();

    void set_key(const unsigned char (&key)[key_size]);
    void set_key(const unsigned char* key); // 32 bytes

    void encrypt(unsigned char* begin, unsigned char* end);
    void decrypt(unsigned char* begin, unsigned char* end);
    void decrypt(unsigned char* data, std::size_t length) { decrypt(data, data + length); }

    mode_type mode() const { return mode_; }
    const unsigned char* key() const { return key_; }

private:
    void init_engine();
    void transform(unsigned char* begin, unsigned char* end, const wchar_t* failure);

    mode_type mode_;
    unsigned char key_[key_size] = {};
    EVP_CIPHER_CTX* ctx_ = nullptr;
};

// bytes that bring n to the next multiple of 16 (0 when it is one)
constexpr std::size_t padding_size(std::size_t n) { return (16 - n % 16) % 16; }
constexpr std::size_t padded_size(std::size_t n) { return n + padding_size(n); }
// appends random bytes until the size is a multiple of 16
void pad_random(zbk::raw_vector<unsigned char>& buffer);

} // namespace ds
