// Session-server packets of 32 KiB: framing, digest and encryption out, then collecting,
// decryption and digest check in, over a socket of memory buffers. Compare with the raw cipher
// figures (BM_aes_cbc_raw_evp): each byte is encrypted and decrypted once here too.
#include "protocol/crypto_stream.hpp"
#include "support/memory_link.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_packet_stream_32k(benchmark::State& state) {
    unsigned char key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>(i * 7 + 3);
    zv_test::memory_link out_link, in_link;
    ds::crypto_ostream out(&out_link);
    ds::crypto_istream in(&in_link);
    out.set_server_key(key), out.set_client_key(key), in.set_server_key(key), in.set_client_key(key);
    const std::vector<unsigned char> payload(32768 - 16, 0x5A);
    std::vector<unsigned char> sink(payload.size());
    const unsigned char sub_id = 1;
    for (auto _ : state) {
        out.write(&sub_id, 1);
        out.begin_client_part();
        out.write(payload.data(), static_cast<std::uint32_t>(payload.size()));
        out.end_packet(4);
        out_link.pump();
        in_link.inbox.swap(out_link.outbox);
        out_link.outbox.clear();
        in_link.taken = 0;
        in_link.pump();
        if (!in.receive_packet()) state.SkipWithError("no packet");
        unsigned char b;
        in.read(&b, 1);
        in.read(sink.data(), in.remaining_client_read());
        benchmark::DoNotOptimize(sink.data());
    }
    // counted as the raw cipher figures are: every byte once encrypted and once decrypted
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 32768 * 2);
}
BENCHMARK(BM_packet_stream_32k);

} // namespace
