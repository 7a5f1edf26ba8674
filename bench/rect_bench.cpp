// Rect encode and decode of a full-HD marker grid (one stripe per frame here), ns per cell.
#include "engine/rect_encoding.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t width = 1920, rows = 1080;

std::vector<std::uint32_t> marker_grid(int percent_changed) {
    std::vector<std::uint32_t> cells(std::size_t(width) * rows, 0);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pct(0, 99);
    for (auto& c : cells)
        if (pct(rng) < percent_changed) c = 0x01000000 | (rng() & 0x00FFFFFF);
    return cells;
}

void per_cell(benchmark::State& state) {
    state.counters["ns_per_cell"] = benchmark::Counter(double(width) * rows * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void rect_encode(benchmark::State& state) {
    const auto cells = marker_grid(int(state.range(0)));
    std::vector<unsigned char> out(ds::rect_encoding::worst_case_bytes(cells.size()));
    std::size_t n = 0;
    for (auto _ : state) {
        ds::rect_encoding enc(width, rows);
        n = enc.encode(cells.data(), out.data());
        benchmark::DoNotOptimize(n);
    }
    per_cell(state);
    state.counters["stream_bytes"] = double(n);
}

void rect_decode(benchmark::State& state) {
    const auto cells = marker_grid(int(state.range(0)));
    std::vector<unsigned char> stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    {
        ds::rect_encoding enc(width, rows);
        stream.resize(enc.encode(cells.data(), stream.data()));
    }
    std::vector<std::uint32_t> back(cells.size());
    for (auto _ : state) {
        ds::rect_encoding dec(width, rows);
        dec.decode(stream.data(), stream.data() + stream.size(), back.data());
        benchmark::ClobberMemory();
    }
    per_cell(state);
}

} // namespace

BENCHMARK(rect_encode)->ArgName("changed_pct")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(rect_decode)->ArgName("changed_pct")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
