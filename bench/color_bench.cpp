// color_reduce on a full-HD frame, and on one stripe of it as the grabber hands it over (in cache),
// beside memcmp of the same two frames (the floor), with each vector path the processor has.
#include "engine/color.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::size_t width = 1920;

struct frames {
    std::size_t count;
    std::vector<std::uint32_t> previous, grabbed, markers, mask, known;
    frames(int percent_changed, ds::color_depth::type depth, std::size_t rows)
        : count(width * rows), previous(count), grabbed(count), markers(count), mask(count, 0), known(count, 0) {
        std::mt19937 rng(7);
        for (auto& p : grabbed) p = rng() & 0x00FFFFFF;
        // previous frame = the reduced grab, then a share of pixels differs
        std::uint8_t m;
        ds::color_reduce({previous.data(), count}, {grabbed.data(), count}, {markers.data(), count},
                         {mask.data(), count}, {known.data(), count}, width, depth, false, false, false, m);
        std::uniform_int_distribution<int> pct(0, 99);
        for (auto& p : grabbed)
            if (pct(rng) < percent_changed) p ^= 0x00808080;
    }
};

void color_reduce_frame(benchmark::State& state) {
    const auto depth = ds::color_depth::type(state.range(0));
    const auto path = ds::color_path(state.range(3));
    if (!ds::color_path_available(path)) {
        state.SkipWithError("the processor lacks this path");
        return;
    }
    ds::color_pin_path(path);
    frames f(int(state.range(1)), depth, std::size_t(state.range(2)));
    const std::size_t count = f.count;
    const std::vector<std::uint32_t> saved = f.previous;
    for (auto _ : state) {
        state.PauseTiming();
        f.previous = saved;
        state.ResumeTiming();
        std::uint8_t m;
        benchmark::DoNotOptimize(ds::color_reduce({f.previous.data(), count}, {f.grabbed.data(), count},
                                                  {f.markers.data(), count}, {f.mask.data(), count},
                                                  {f.known.data(), count}, width, depth, false, false, false, m));
        benchmark::ClobberMemory();
    }
    ds::color_unpin_path();
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void memcmp_frame(benchmark::State& state) {
    const std::size_t count = width * std::size_t(state.range(0));
    std::vector<std::uint32_t> a(count, 5), b(count, 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), count * 4));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] =
        benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// rows: the full frame, and a stripe of 64 rows; path: 0 SSE2, 1 SSSE3, 2 AVX2, 3 AVX-512
// twice the rows: as many bytes as the reduction must touch at least (grabbed, previous and
// mask read, markers written)
BENCHMARK(memcmp_frame)->ArgName("rows")->Arg(1080)->Arg(64)->Arg(2160)->Arg(128)->Unit(benchmark::kMicrosecond);
BENCHMARK(color_reduce_frame)
    ->ArgNames({"depth", "changed_pct", "rows", "path"})
    ->ArgsProduct({{2, 4}, {0, 10, 100}, {1080, 64}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

