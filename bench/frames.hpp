#pragma once
// The picture the engine benches run on: a 1920x1080 frame in 10 stripes, and frames that differ
// from it in a given share of their pixels (a band through every stripe, in one place or moving
// on). And a console that says nothing while a machine runs, and the processor time of all the
// process's threads.
#include "support/stripe_source.hpp"

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

namespace zv_bench {

constexpr std::uint32_t W = 1920, H = 1080, P = 10;

inline std::vector<std::uint32_t> changed(const std::vector<std::uint32_t>& base, int percent, std::uint32_t n) {
    std::vector<std::uint32_t> f = base;
    const std::uint32_t band = W * static_cast<std::uint32_t>(percent) / 100;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < band; ++x) f[std::size_t(y) * W + x] ^= 0x00404040u + n;
    return f;
}

// A picture that moves, as scrolling, a video or slides do: the changed band of `changed` moves on
// by its width every `sweeps_per_place` frames, and what it changed stays. `picture` holds the
// frame so far; frame n changes it and is returned.
constexpr std::uint32_t sweeps_per_place = 7;
inline std::vector<std::uint32_t> moved(std::vector<std::uint32_t>& picture, int percent, std::uint32_t n) {
    const std::uint32_t band = W * static_cast<std::uint32_t>(percent) / 100;
    const std::uint32_t places = (W + band - 1) / band;
    const std::uint32_t from = (n / sweeps_per_place) % places * band, to = std::min(W, from + band);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = from; x < to; ++x) picture[std::size_t(y) * W + x] ^= 0x00404040u + n;
    return picture;
}

// The processor time the whole process took so far, every thread's (the stripe workers' too), in
// ms: on a busy machine a steadier figure of a picture's cost than the time it took.
inline double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// std::cout and std::cerr say nothing while it lives
class quiet_console {
public:
    quiet_console() : out_(std::cout.rdbuf(&null_)), err_(std::cerr.rdbuf(&null_)) {}
    ~quiet_console() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }

private:
    struct null_buffer : std::streambuf {
        int overflow(int c) override { return c; }
    } null_;
    std::streambuf* out_;
    std::streambuf* err_;
};

} // namespace zv_bench
