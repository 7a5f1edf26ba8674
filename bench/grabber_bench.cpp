// The grab step on a synthetic 1920x1080 screen in 10 stripes: the copy of each stripe (in place
// of the screen copy), colour reduction, rect encoding and PPMd, stage by stage, and the whole
// step through the grabber's core; a plain copy of the frame is the baseline. 10 % and 100 % of
// the pixels change from frame to frame.
#include "engine/color.hpp"
#include "engine/grabber/grab_core.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/timer.hpp"

#include "frames.hpp"
#include "stripe_coding.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using zv_bench::W;
using zv_bench::H;
using zv_bench::P;
using clock_type = std::chrono::steady_clock;
double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// the screen: whatever `frame` points at, copied stripe by stripe
class synthetic_screen : public ds::grab::stripe_canvas {
public:
    // Borrowed, not owned: it has to be set before the core draws its first stripe, and has to
    // point at a living frame whenever draw_stripe runs.
    const std::vector<std::uint32_t>* frame = nullptr;
    double copy_ms = 0;
    ds::grab::screen_layout detect_layout() override { return {1, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H), 0, 0, 0, 0}; }
    // Each buffer holds one 32-bit cell per pixel and starts at zero. Pointers obtained earlier
    // from capture(), mask() or known_desktop() must not be used after this, as assign may move
    // the storage.
    void resize(std::uint32_t w, std::uint32_t h) override {
        capture_.assign(std::size_t(w) * h, 0);
        mask_.assign(capture_.size(), 0);
        known_.assign(capture_.size(), 0);
    }
    void reset_window_list() override {}
    bool draw_stripe(const stripe& s) override {
        const auto t0 = clock_type::now();
        // Both figures count pixels, hence the factor 4 in the memcpy. A stripe of 108 rows that
        // starts at row 324 gives at = 622,080 and n = 207,360, so 829,440 bytes are copied. The
        // row stride is the constant W, which fits the buffers because detect_layout reports that
        // same width.
        const std::size_t at = std::size_t(s.first_row) * W, n = std::size_t(s.rows) * W;
        std::memcpy(capture_.data() + at, frame->data() + at, n * 4);
        copy_ms += ms(clock_type::now() - t0);
        return true;
    }
    std::uint32_t* capture() override { return capture_.data(); }
    std::uint32_t* mask() override { return mask_.data(); }
    std::uint32_t* known_desktop() override { return known_.data(); }

private:
    std::vector<std::uint32_t> capture_, mask_, known_;
};

// The time the grabber's core sees while BM_grabber_core runs. It stands still unless the bench
// moves it, so pacing does not depend on how fast the machine is.
std::uint64_t bench_now = 1;
std::uint64_t bench_clock() { return bench_now; }

// Runs the stages by hand, stripe by stripe, with a clock reading between them, so that each gets
// its own counter. The buffers live across iterations because every reduction compares with what
// the one before it left in `previous`.
void BM_grabber_stages(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const auto base = zv_test::synthetic_frame(W, H, 0);
    std::vector<std::uint32_t> previous(base.size(), 0), capture(base.size()), mask(base.size(), 0), known(base.size(), 0);
    std::vector<unsigned char> encode(base.size() * 4 + 4);
    zbk::raw_vector<unsigned char> compressed;
    std::uint8_t change = 0;
    // Untimed first pass over the whole base frame. It leaves the reduced base in `previous`;
    // without it the first measured frame would be compared with zeros and count as changed nearly
    // everywhere.
    ds::color_reduce({previous.data(), previous.size()}, {base.data(), base.size()},
                     {reinterpret_cast<std::uint32_t*>(encode.data()), base.size()}, {mask.data(), mask.size()},
                     {known.data(), known.size()}, W, ds::color_depth::bits_16, true, false, false, change);
    double t_copy = 0, t_reduce = 0, t_rect = 0, t_ppmd = 0, t_baseline = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made from the base and not from the last frame, so the share of pixels that differ from
        // the base stays at `percent` however many iterations run.
        const auto frame = zv_bench::changed(base, percent, ++n);
        state.ResumeTiming();
        // The baseline copy lies inside the benchmark's own measured time but is left out of
        // ms_per_frame, so the two figures differ by at least this copy.
        auto b0 = clock_type::now();
        std::memcpy(capture.data(), frame.data(), frame.size() * 4);
        t_baseline += ms(clock_type::now() - b0);
        for (std::uint32_t part = 0; part < P; ++part) {
            const ds::image_metrics m(W, H, P, part);
            // part_offset() is in bytes, while the pixel vectors are indexed by cell, hence the
            // division by 4. The markers below use the byte offset directly, because `encode` is a
            // byte buffer.
            const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
            auto t0 = clock_type::now();
            std::memcpy(capture.data() + first, frame.data() + first, cells * 4);
            auto t1 = clock_type::now();
            auto* markers = reinterpret_cast<std::uint32_t*>(encode.data() + m.part_offset());
            const bool same = ds::color_reduce({previous.data() + first, cells}, {capture.data() + first, cells}, {markers, cells},
                                               {mask.data() + first, cells}, {known.data() + first, cells}, W,
                                               ds::color_depth::bits_16, false, false, false, change);
            auto t2 = clock_type::now();
            t_copy += ms(t1 - t0);
            t_reduce += ms(t2 - t1);
            // An unchanged stripe has nothing to encode. Its copy and reduction were added above,
            // so a still stripe still counts towards those two stages.
            if (same) continue;
            const auto coded = zv_bench::code_stripe(markers, W, static_cast<std::uint32_t>(m.part_rows()), compressed);
            t_rect += coded.rect;
            t_ppmd += coded.ppmd;
        }
    }
    const double frames = static_cast<double>(state.iterations());
    // The sum of the four stages only. ms_per_stripe then divides by all 10 stripes, the skipped
    // ones too, so it is an average and not the cost of a changed stripe.
    const double total = (t_copy + t_reduce + t_rect + t_ppmd) / frames;
    state.counters["ms_per_frame"] = total;
    state.counters["ms_per_stripe"] = total / P;
    state.counters["copy_ms"] = t_copy / frames;
    state.counters["reduce_ms"] = t_reduce / frames;
    state.counters["rect_ms"] = t_rect / frames;
    state.counters["ppmd_ms"] = t_ppmd / frames;
    state.counters["baseline_copy_ms"] = t_baseline / frames;
}
BENCHMARK(BM_grabber_stages)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The whole step as the host asks it, through the grabber's core (sweeps paced by a clock the
// bench moves), then PPMd of each encoded stripe as the host machine does it.
void BM_grabber_core(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    // The clock is shared by the whole process, so the earlier one is kept and put back after the
    // loop; otherwise later benchmarks would run on a clock that stands still.
    const ds::clock_function before = ds::set_clock(&bench_clock);
    const auto base = zv_test::synthetic_frame(W, H, 0);
    synthetic_screen screen;
    screen.frame = &base;
    ds::grab::grab_settings s;
    s.max_parts = static_cast<std::int32_t>(P);
    s.check_only = false;
    ds::grab::grab_core core(screen, ds::color_depth::bits_16, s);
    zbk::raw_vector<unsigned char> compressed;
    // That makes P + 1 = 11 calls: one for the full image and ten for the stripes of the first
    // sweep. They run before the loop so that the measured sweeps carry only changes.
    for (std::uint32_t i = 0; i <= P; ++i) core.grab(false, true, false); // the full image and the first sweep
    double t_step = 0, t_ppmd = 0;
    std::uint32_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto frame = zv_bench::changed(base, percent, ++n);
        screen.frame = &frame;
        // Moved once per sweep and while the timer is paused, so that the next sweep is due at
        // once and all ten grabs of it see the same time.
        bench_now += 1000;
        state.ResumeTiming();
        for (std::uint32_t part = 0; part < P; ++part) {
            auto t0 = clock_type::now();
            const ds::grab_result r = core.grab(false, true, false);
            auto t1 = clock_type::now();
            t_step += ms(t1 - t0);
            // An empty result means there is nothing to compress. The time of the grab itself has
            // already been added.
            if (r.size == 0) continue;
            const unsigned char* at = r.coded;
            compressed.clear();
            ppmd::pin_stream in(at, at + r.size);
            ppmd::pout_stream out(compressed);
            ppmd::encoder().encode(in, out);
            t_ppmd += ms(clock_type::now() - t1);
        }
        // `frame` dies at the end of this iteration, so the screen is pointed back at the base,
        // which outlives the core.
        screen.frame = &base;
    }
    ds::set_clock(before);
    // One iteration is one full sweep, so dividing by the iterations gives milliseconds per frame.
    const double frames = static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = (t_step + t_ppmd) / frames;
    state.counters["ms_per_stripe"] = (t_step + t_ppmd) / frames / P;
    state.counters["step_ms"] = t_step / frames;
    state.counters["ppmd_ms"] = t_ppmd / frames;
}
BENCHMARK(BM_grabber_core)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
