// AES-256-CBC encrypt + decrypt of 32 KiB packets: the cipher class beside raw EVP on the same
// buffers (a fresh zero vector per call in both, as the packet streams need).
#include "protocol/cipher.hpp"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t packet = 32 * 1024;

// every byte is encrypted and decrypted once per iteration
void report(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * packet * 2);
}

std::vector<unsigned char> key_bytes() {
    std::vector<unsigned char> k(32);
    for (int i = 0; i < 32; ++i) k[i] = static_cast<unsigned char>(i * 13 + 1);
    return k;
}

void BM_aes_cbc_class(benchmark::State& state) {
    const auto key = key_bytes();
    ds::aes_cbc enc(ds::aes_cbc::mode_encrypt), dec(ds::aes_cbc::mode_decrypt);
    enc.set_key(key.data());
    dec.set_key(key.data());
    std::vector<unsigned char> buffer(packet, 0x42);
    for (auto _ : state) {
        enc.encrypt(buffer.data(), buffer.data() + packet);
        dec.decrypt(buffer.data(), packet);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_aes_cbc_raw_evp(benchmark::State& state) {
    const auto key = key_bytes();
    const unsigned char iv[16] = {};
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(enc, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    EVP_DecryptInit_ex(dec, EVP_aes_256_cbc(), nullptr, key.data(), iv);
    EVP_CIPHER_CTX_set_padding(enc, 0);
    EVP_CIPHER_CTX_set_padding(dec, 0);
    std::vector<unsigned char> buffer(packet, 0x42);
    int n = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, iv);
        EVP_EncryptUpdate(enc, buffer.data(), &n, buffer.data(), int(packet));
        EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, iv);
        EVP_DecryptUpdate(dec, buffer.data(), &n, buffer.data(), int(packet));
        benchmark::ClobberMemory();
    }
    report(state);
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
}

} // namespace

BENCHMARK(BM_aes_cbc_class);
BENCHMARK(BM_aes_cbc_raw_evp);
