// PPMd compress and decompress speed on rect-encoded desktop-like stripes and on random data.
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "support/codec_bench_inputs.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// 1920x1080 in 8 stripes: windows of flat colour, text-like noise, 10 % changed cells
zbk::raw_vector<unsigned char> desktop_stripes() {
    const auto b = zv_test::bench_scattered_stripes(8);
    zbk::raw_vector<unsigned char> all;
    all.insert(all.end(), b.data(), b.data() + b.size());
    return all;
}

// The generator has a fixed seed, so each run measures the same 1,048,576 bytes; only the low 8
// bits of each draw are kept.
zbk::raw_vector<unsigned char> random_mib() {
    std::mt19937 rng(2);
    zbk::raw_vector<unsigned char> b(1 << 20);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// Packs the input once before the timed loop: this gives the decompressor its stream and both
// directions their ratio.
void run(benchmark::State& state, const zbk::raw_vector<unsigned char>& input, bool decompress) {
    zbk::raw_vector<unsigned char> packed, out;
    ppmd::compress(input.begin(), input.end(), packed);
    for (auto _ : state) {
        if (decompress) ppmd::uncompress(packed.begin(), packed.end(), out);
        else ppmd::compress(input.begin(), input.end(), out);
        benchmark::ClobberMemory();
    }
    // Counts uncompressed bytes in both directions, so the two speeds can be compared directly.
    state.SetBytesProcessed(std::int64_t(input.size()) * state.iterations());
    // Packed size over input size: 262,144 bytes packed from 1 MiB would give 0.25, and a value
    // above 1 means the data grew.
    state.counters["ratio"] = double(packed.size()) / double(input.size());
}

// The library may call a benchmark function several times to settle its iteration count; the
// static input is built only on the first call, outside the timed loop.
void ppmd_compress_stripes(benchmark::State& s) { static const auto in = desktop_stripes(); run(s, in, false); }
void ppmd_decompress_stripes(benchmark::State& s) { static const auto in = desktop_stripes(); run(s, in, true); }
void ppmd_compress_random(benchmark::State& s) { static const auto in = random_mib(); run(s, in, false); }
void ppmd_decompress_random(benchmark::State& s) { static const auto in = random_mib(); run(s, in, true); }

} // namespace

BENCHMARK(ppmd_compress_stripes)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_decompress_stripes)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_compress_random)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_decompress_random)->Unit(benchmark::kMillisecond);
