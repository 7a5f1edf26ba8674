// Rect encode and decode of a full-HD marker grid (one stripe per frame here), ns per cell.
#include "engine/rect_encoding.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Measures the rect coder on one repeatable grid of 1920 x 1080 = 2,073,600 markers, at several
// shares of changed cells. Each benchmark builds its grid and buffers before the timed loop, and
// the decoding ones also encode there the stream they read. Two let the library time a single
// direction; the third reads the steady clock around each half of its loop.
constexpr std::uint32_t width = 1920, rows = 1080;

std::vector<std::uint32_t> marker_grid(int percent_changed) {
    std::vector<std::uint32_t> cells(std::size_t(width) * rows, 0);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pct(0, 99);
    // pct draws 0 to 99: at 0 percent the grid stays zero, at 100 each cell changes, at 10 about
    // 207,360 do. Bit 0x01000000 keeps a changed marker nonzero even when its 24 random bits are
    // all 0.
    for (auto& c : cells)
        if (pct(rng) < percent_changed) c = 0x01000000 | (rng() & 0x00FFFFFF);
    return cells;
}

void per_cell(benchmark::State& state) {
    // kInvert turns cells per second into seconds per cell: 20,736,000 cells in 0.1 s give about
    // 4.8e-9, that is 4.8 ns.
    state.counters["ns_per_cell"] = benchmark::Counter(double(width) * rows * state.iterations(),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void rect_encode(benchmark::State& state) {
    const auto cells = marker_grid(int(state.range(0)));
    std::vector<unsigned char> out(ds::rect_encoding::worst_case_bytes(cells.size()));
    std::size_t n = 0;
    for (auto _ : state) {
        // Built inside the loop, so its construction is timed too and no coder carries over
        // between iterations.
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
        // The encode runs first, as the argument; the vector then shrinks to the bytes written, so
        // its size gives the decoder the true end.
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

// Both directions turn about in one loop, so the ratio holds however busy the machine is.
void rect_decode_beside_encode(benchmark::State& state) {
    const auto cells = marker_grid(int(state.range(0)));
    std::vector<unsigned char> stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    // Sized before stream shrinks below, so it keeps worst-case room for the timed encodes.
    std::vector<unsigned char> out(stream.size());
    {
        ds::rect_encoding enc(width, rows);
        stream.resize(enc.encode(cells.data(), stream.data()));
    }
    std::vector<std::uint32_t> back(cells.size());
    double encode_s = 0, decode_s = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            ds::rect_encoding enc(width, rows);
            benchmark::DoNotOptimize(enc.encode(cells.data(), out.data()));
        }
        // Ends the encode half and starts the decode half; the inner scopes keep each coder's
        // destruction within its own half.
        const auto t1 = std::chrono::steady_clock::now();
        {
            ds::rect_encoding dec(width, rows);
            dec.decode(stream.data(), stream.data() + stream.size(), back.data());
            benchmark::ClobberMemory();
        }
        const auto t2 = std::chrono::steady_clock::now();
        encode_s += std::chrono::duration<double>(t1 - t0).count();
        decode_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = double(cells.size()) * double(state.iterations());
    state.counters["encode_ns_per_cell"] = encode_s * 1e9 / n;
    state.counters["decode_ns_per_cell"] = decode_s * 1e9 / n;
    state.counters["decode_over_encode"] = decode_s / encode_s;
}

} // namespace

BENCHMARK(rect_decode_beside_encode)->ArgName("changed_pct")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(rect_encode)->ArgName("changed_pct")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(rect_decode)->ArgName("changed_pct")->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
