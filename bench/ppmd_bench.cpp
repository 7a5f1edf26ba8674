// PPMd compress and decompress speed on rect-encoded desktop-like stripes and on random data.
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

zbk::raw_vector<unsigned char> desktop_stripes() {
    // 1920x1080 in 8 stripes: windows of flat colour, text-like noise, 10 % changed cells
    const std::uint32_t w = 1920, rows = 135;
    std::mt19937 rng(11);
    zbk::raw_vector<unsigned char> all;
    std::vector<std::uint32_t> cells(std::size_t(w) * rows);
    std::vector<unsigned char> stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    for (int stripe = 0; stripe < 8; ++stripe) {
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint32_t v = 0;
                if ((x / 240 + stripe) % 3 == 0) v = 0x01F0F0F0;
                if ((x / 240) % 4 == 1 && (y % 14) < 9 && rng() % 3 == 0) v = 0x01202020;
                if (rng() % 10 == 0) v = 0x01000000 | (rng() & 0x00FFFFFF);
                cells[std::size_t(y) * w + x] = v;
            }
        ds::rect_encoding enc(w, rows);
        const std::size_t n = enc.encode(cells.data(), stream.data());
        all.insert(all.end(), stream.data(), stream.data() + n);
    }
    return all;
}

zbk::raw_vector<unsigned char> random_mib() {
    std::mt19937 rng(2);
    zbk::raw_vector<unsigned char> b(1 << 20);
    for (auto& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

void run(benchmark::State& state, const zbk::raw_vector<unsigned char>& input, bool decompress) {
    zbk::raw_vector<unsigned char> packed, out;
    ppmd::compress(input.begin(), input.end(), packed);
    for (auto _ : state) {
        if (decompress) ppmd::uncompress(packed.begin(), packed.end(), out);
        else ppmd::compress(input.begin(), input.end(), out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(input.size()) * state.iterations());
    state.counters["ratio"] = double(packed.size()) / double(input.size());
}

void ppmd_compress_stripes(benchmark::State& s) { static const auto in = desktop_stripes(); run(s, in, false); }
void ppmd_decompress_stripes(benchmark::State& s) { static const auto in = desktop_stripes(); run(s, in, true); }
void ppmd_compress_random(benchmark::State& s) { static const auto in = random_mib(); run(s, in, false); }
void ppmd_decompress_random(benchmark::State& s) { static const auto in = random_mib(); run(s, in, true); }

} // namespace

BENCHMARK(ppmd_compress_stripes)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_decompress_stripes)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_compress_random)->Unit(benchmark::kMillisecond);
BENCHMARK(ppmd_decompress_random)->Unit(benchmark::kMillisecond);
