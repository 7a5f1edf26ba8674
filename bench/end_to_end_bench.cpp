// The whole picture road on loopback: a host's source frame to a guest's frame through the
// session-server peer over TLS, both clients in this process. Milliseconds and frames per second
// for a 1920x1080 frame with 10 % and 100 % of its pixels changed, beside the 50 ms goal, and the
// processor time the process spent per frame (all threads: the loop that turns both clients spins
// for the whole wall time, so cpu_ms_per_frame - ms_per_frame is what the stripe workers and the
// relay added), which reads the same on a machine of any number of cores.
#include "support/engine_pair.hpp"

#include "frames.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <streambuf>

namespace {

using zv_bench::W;
using zv_bench::H;
using zv_bench::P;
using zv_bench::changed;

void BM_end_to_end(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    zv_bench::quiet_console quiet;
    std::wstreambuf* wout = std::wcout.rdbuf(nullptr);
    logger::instance().set_sink(static_cast<std::ostream*>(nullptr));
    {
        zv_test::engine_pair pair;
        pair.W = W, pair.H = H, pair.P = P;
        const auto base = zv_test::synthetic_frame(W, H, 0);
        pair.host_frames = [&](std::uint32_t n) { return n == 0 ? base : changed(base, percent, n); };
        pair.busy_loop = true;
        pair.start();
        ds::multipart_collector::instance().start(P, 1u << 30); // one packet per sweep
        if (!pair.both_in_session() || !pair.guest_shows_next_frame(ds::color_depth::bits_16)) {
            state.SkipWithError(("the session did not come up: " + pair.report).c_str());
        } else {
            double total_ms = 0, host_ms = 0, guest_ms = 0, cpu_ms = 0;
            for (auto _ : state) {
                // what the guest should show, worked out before the clock runs
                state.PauseTiming();
                const auto expected = zv_test::reduced_frame(pair.host_frames(pair.host_source->frames_started()), ds::color_depth::bits_16);
                state.ResumeTiming();
                const auto start = std::chrono::steady_clock::now();
                const std::clock_t cpu_start = std::clock(); // the process's processor time
                if (!pair.guest_shows_next_frame(ds::color_depth::bits_16, &expected)) {
                    state.SkipWithError("a frame did not arrive");
                    break;
                }
                cpu_ms += 1000.0 * double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
                total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                host_ms += pair.last_host_ms;
                guest_ms += pair.last_guest_ms;
            }
            const double frames = static_cast<double>(state.iterations());
            state.counters["ms_per_frame"] = total_ms / frames;
            state.counters["fps"] = frames * 1000.0 / total_ms;
            state.counters["cpu_ms_per_frame"] = cpu_ms / frames;
            // grabbed, coded and written by the host; then relayed, decoded and drawn by the guest
            state.counters["host_ms"] = host_ms / frames;
            state.counters["relay_guest_ms"] = guest_ms / frames;
            state.counters["goal_ms"] = 50;
        }
        pair.stop();
    }
    logger::instance().set_sink(&std::cout);
    std::wcout.rdbuf(wout);
}
BENCHMARK(BM_end_to_end)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
