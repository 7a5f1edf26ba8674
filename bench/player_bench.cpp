// The session player on a recording of 1920x1080 frames: what replaying one recorded frame costs
// (reading, decoding, drawing into the picture) beside the interval it was recorded at and beside
// the bare decoding of the same packet; and how long a seek to a key frame takes until its picture
// is complete, 60 minutes into recordings of different lengths, beside one a minute in.
#include "engine/image_packet.hpp"
#include "foundation/logging.hpp"
#include "foundation/timer.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/session_player.hpp"
#include "support/fake_player_platform.hpp"
#include "support/mpp_builder.hpp"
#include "support/stripe_source.hpp"

#include "frames.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

namespace {

using zv_bench::W;
using zv_bench::H;
using zv_bench::P;
using bytes = std::vector<unsigned char>;

constexpr std::int32_t frame_interval_ms = 100;

std::uint64_t bench_clock() { return zv_test::fake_now; }

// the fake clock and a silent log while it lives
struct player_bench_setup {
    player_bench_setup() : previous_(ds::set_clock(bench_clock)) { logger::instance().set_sink(&nowhere_); }
    ~player_bench_setup() {
        ds::set_clock(previous_);
        logger::instance().set_sink(&std::cout);
    }
    ds::clock_function previous_;
    std::ostream nowhere_{nullptr};
    zv_bench::quiet_console quiet_;
};

struct recording {
    bytes b = bytes(24, 0);
    std::vector<std::pair<std::int64_t, std::int32_t>> key_frames;

    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void i64(std::int64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
    }
    void full_image(std::int32_t t) {
        key_frames.push_back({static_cast<std::int64_t>(b.size()), t});
        u32(static_cast<std::uint32_t>(t)), u32(7), u32(W), u32(H), u32(P);
    }
    void mpp(std::int32_t t, const bytes& m) {
        u32(static_cast<std::uint32_t>(t)), u32(3), u32(static_cast<std::uint32_t>(m.size()));
        b.insert(b.end(), m.begin(), m.end());
    }
    bytes finish(std::int64_t duration) {
        const std::int64_t footer = static_cast<std::int64_t>(b.size());
        u32(static_cast<std::uint32_t>(duration)), u32(8), i64(0), i64(duration);
        b.push_back(static_cast<unsigned char>(key_frames.size())), b.push_back(static_cast<unsigned char>(key_frames.size() >> 8));
        b.push_back(0), b.push_back(0);
        for (const auto& k : key_frames) i64(k.first), u32(static_cast<std::uint32_t>(k.second));
        const std::uint32_t magic = 0x08154711;
        for (int i = 0; i < 4; ++i) b[std::size_t(i)] = static_cast<unsigned char>(magic >> (8 * i));
        b[4] = 1;
        for (int i = 0; i < 8; ++i) b[std::size_t(8 + i)] = static_cast<unsigned char>(static_cast<std::uint64_t>(footer) >> (8 * i));
        return b;
    }
};

struct frames {
    bytes base;
    std::vector<bytes> changes;
};

const frames& frames_for(int percent) {
    static std::map<int, frames> made;
    auto it = made.find(percent);
    if (it != made.end()) return it->second;
    zv_test::mpp_builder host(W, H, P, ds::color_depth::bits_16);
    const auto start = zv_test::synthetic_frame(W, H, 0);
    frames f;
    f.base = host.frame_mpp(start, true);
    for (std::uint32_t i = 1; i <= 3; ++i) f.changes.push_back(host.frame_mpp(zv_bench::changed(start, percent, i)));
    return made.emplace(percent, std::move(f)).first->second;
}

class player_run {
public:
    explicit player_run(bytes file) : file_(std::move(file)) {
        player_ = std::make_unique<ds::sp::session_player>(platform_, L"bench.zvtrec", false, [this](const std::wstring&) {
            return ds::sp::memory_source(file_.data(), file_.size());
        });
    }
    // steps until the next image packet is drawn
    void next_frame() {
        const int before = platform_.screen.forced_updates;
        while (platform_.screen.forced_updates == before && player_->playing()) player_->process();
    }
    bool playing() const { return player_->playing(); }
    void restart() {
        platform_.panel.seek(0);
        if (!player_->playing()) platform_.panel_toggle_play_pause();
    }
    // seeks to a key frame's time and steps until its picture is drawn: the first drawn once the
    // items before the target have been read
    void seek(std::int64_t ms) {
        platform_.panel.seek(ms);
        if (!player_->playing()) platform_.panel_toggle_play_pause();
        while (player_->seek_pending() && player_->playing()) player_->process();
        const int before = platform_.screen.forced_updates;
        while (platform_.screen.forced_updates == before && player_->playing()) player_->process();
    }

private:
    bytes file_;
    zv_test::fake_platform platform_;
    std::unique_ptr<ds::sp::session_player> player_;
};

// ---- replay: one recorded frame, read, decoded and drawn by the player

void BM_player_replay(benchmark::State& state) {
    const frames& f = frames_for(static_cast<int>(state.range(0)));
    player_bench_setup setup;
    recording r;
    r.full_image(0);
    r.mpp(0, f.base);
    const int count = 30;
    for (int i = 1; i <= count; ++i) r.mpp(i * frame_interval_ms, f.changes[std::size_t(i) % f.changes.size()]);
    player_run run(r.finish(std::int64_t(count + 1) * frame_interval_ms));
    run.next_frame(); // the base picture
    for (auto _ : state) {
        run.next_frame();
        if (!run.playing()) {
            state.PauseTiming();
            run.restart();
            run.next_frame();
            state.ResumeTiming();
        }
    }
    state.counters["interval_ms"] = frame_interval_ms;
    state.counters["mpp_KiB"] = static_cast<double>(f.changes[0].size()) / 1024.0;
}
BENCHMARK(BM_player_replay)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// the baseline: the same packets decoded onto the same picture without the player
void BM_player_replay_baseline_decode(benchmark::State& state) {
    const frames& f = frames_for(static_cast<int>(state.range(0)));
    zv_bench::quiet_console quiet;
    zv_test::frame_display display;
    display.set_image_metrics(W, H, P);
    const ds::image_packet_picture picture{W, H, P, 0};
    ds::decode_image_packet(f.base.data(), f.base.size(), picture, display, nullptr, "bench");
    std::size_t i = 1;
    const double cpu = zv_bench::process_cpu_ms();
    for (auto _ : state) {
        const bytes& m = f.changes[i++ % f.changes.size()];
        ds::decode_image_packet(m.data(), m.size(), picture, display, nullptr, "bench");
    }
    state.counters["all_threads_cpu_ms"] = (zv_bench::process_cpu_ms() - cpu) / static_cast<double>(state.iterations());
    state.counters["interval_ms"] = frame_interval_ms;
}
BENCHMARK(BM_player_replay_baseline_decode)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// ---- seek: key frames every minute with a whole picture, a small picture every second between

bytes long_recording(int minutes) {
    const frames& f = frames_for(10);
    const bytes unchanged = {0, 0, 0, 0, 0, 0};
    recording r;
    for (int m = 0; m < minutes; ++m) {
        const std::int32_t t = m * 60000;
        r.full_image(t);
        r.mpp(t, f.base);
        for (int s = 1; s < 60; ++s) r.mpp(t + s * 1000, unchanged);
    }
    return r.finish(std::int64_t(minutes) * 60000);
}

// args: the recording's length in minutes, the key frame's minute
void BM_player_seek_to_key_frame(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0)), target = static_cast<int>(state.range(1));
    player_bench_setup setup;
    player_run run(long_recording(minutes));
    run.next_frame();
    for (auto _ : state) run.seek(std::int64_t(target) * 60000);
    state.counters["recording_min"] = minutes;
    state.counters["key_frame_min"] = target;
}
BENCHMARK(BM_player_seek_to_key_frame)
    ->Args({62, 1}) // the baseline: a key frame a minute in
    ->Args({62, 60})
    ->Args({62, 61}) // the last key frame
    ->Args({240, 60})
    ->Unit(benchmark::kMillisecond);

} // namespace
