// The host's half of the picture road for one 1920x1080 frame: colour reduction, rect encoding,
// PPMd, the multi-part packet, and framing with encryption into 4/1 packets on a memory socket.
// Once stage by stage (ms per frame of each), once through the host machine itself; memcmp of
// the same frames is the baseline.
#include "engine/color.hpp"
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "protocol/session_messages.hpp"
#include "recorder/session_recorder.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"

#include "frames.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <streambuf>
#include <vector>

#include <stdlib.h>

namespace {

using zv_bench::W;
using zv_bench::H;
using zv_bench::P;
using zv_bench::changed;

using clock_type = std::chrono::steady_clock;
double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_host_stages(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const auto base = zv_test::synthetic_frame(W, H, 0);
    std::vector<std::uint32_t> previous(base.size());
    std::vector<std::uint32_t> markers(base.size() + 1), mask(base.size(), 0), known(base.size(), 0);
    zbk::raw_vector<unsigned char> compressed;
    zv_test::memory_link wire;
    ds::crypto_ostream out(&wire);
    unsigned char key[32] = {1};
    out.set_server_key(key);
    out.set_client_key(key);
    double t_reduce = 0, t_rect = 0, t_ppmd = 0, t_mpp = 0, t_frame = 0;
    std::size_t bytes_out = 0;
    std::uint32_t n = 0, packet_number = 0;
    // the guests have the base frame
    std::uint8_t mask_byte = 0;
    ds::color_reduce({previous.data(), previous.size()}, {base.data(), base.size()}, {markers.data(), base.size()},
                     {mask.data(), mask.size()}, {known.data(), known.size()}, W, ds::color_depth::bits_16, true, false, false,
                     mask_byte);
    auto& collector = ds::multipart_collector::instance();
    if (!collector.is_started()) collector.start(P, 1u << 30);
    for (auto _ : state) {
        state.PauseTiming();
        const auto frame = changed(base, percent, ++n);
        state.ResumeTiming();
        collector.reset();
        for (std::uint32_t part = 0; part < P; ++part) {
            const ds::image_metrics m(W, H, P, part);
            const std::size_t first = m.part_offset() / 4, cells = m.part_cells();
            auto t0 = clock_type::now();
            std::uint8_t change = 0;
            const bool same = ds::color_reduce({previous.data() + first, cells}, {frame.data() + first, cells},
                                               {markers.data() + first, cells}, {mask.data() + first, cells},
                                               {known.data() + first, cells}, W, ds::color_depth::bits_16, false, false,
                                               false, change);
            auto t1 = clock_type::now();
            t_reduce += ms(t1 - t0);
            if (same) continue;
            ds::rect_encoding enc(W, static_cast<std::uint32_t>(m.part_rows()));
            auto* bytes = reinterpret_cast<unsigned char*>(markers.data() + first);
            const std::size_t size = enc.encode(markers.data() + first, bytes);
            auto t2 = clock_type::now();
            t_rect += ms(t2 - t1);
            compressed.clear();
            ppmd::pin_stream in(bytes, bytes + size);
            ppmd::pout_stream sink(compressed);
            ppmd::encoder().encode(in, sink);
            auto t3 = clock_type::now();
            t_ppmd += ms(t3 - t2);
            collector.add_part(static_cast<std::uint8_t>(part), compressed.data(), static_cast<std::uint32_t>(compressed.size()), change);
            t_mpp += ms(clock_type::now() - t3);
        }
        auto t4 = clock_type::now();
        const unsigned char* p = collector.data();
        std::size_t left = collector.size();
        ds::ps::image_part header;
        header.data_size = static_cast<std::uint32_t>(left);
        while (left > 0) {
            header.packet_number = packet_number++;
            ds::ps::write_image_part_header(out, header);
            const std::size_t k = std::min<std::size_t>(left, out.remaining_write());
            out.write(p, static_cast<std::uint32_t>(k));
            out.end_packet(4);
            p += k;
            left -= k;
        }
        bytes_out += wire.outbox.size();
        wire.outbox.clear();
        t_frame += ms(clock_type::now() - t4);
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["reduce_ms"] = t_reduce / frames;
    state.counters["rect_ms"] = t_rect / frames;
    state.counters["ppmd_ms"] = t_ppmd / frames;
    state.counters["mpp_ms"] = t_mpp / frames;
    state.counters["frame_encrypt_ms"] = t_frame / frames;
    state.counters["wire_KiB"] = static_cast<double>(bytes_out) / frames / 1024.0;
}
BENCHMARK(BM_host_stages)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// A folder of the bench's own for the recorder's temporary files, gone when the bench ends.
struct temp_folder {
    std::filesystem::path path;
    std::string old;
    bool had = false;
    temp_folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv_bench_rec.XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
        if (const char* t = std::getenv("TEMP")) old = t, had = true;
        setenv("TEMP", path.c_str(), 1);
    }
    ~temp_folder() {
        if (had) setenv("TEMP", old.c_str(), 1);
        else unsetenv("TEMP");
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The recorder as the host machine reaches it, with the time spent in it added up.
class timed_recorder : public ds::session_recorder_link {
    // the call's time goes into spent_ms however it ends
    template <class F> auto timed(F f) const {
        const auto t0 = clock_type::now();
        struct add {
            double& to;
            clock_type::time_point from;
            ~add() { to += ms(clock_type::now() - from); }
        } on_return{spent_ms, t0};
        return f();
    }

public:
    explicit timed_recorder(ds::sp::session_recorder& r) : r_(r) {}
    bool is_recording() const override { return timed([&] { return r_.is_recording(); }); }
    bool take_full_frame_request() override { return timed([&] { return r_.take_full_frame_request(); }); }
    void insert_mouse(std::uint32_t id, const std::wstring& name, ds::point p) override {
        timed([&] { r_.insert_mouse(id, name, p); });
    }
    void remove_mouse(std::uint32_t id) override { timed([&] { r_.remove_mouse(id); }); }
    void mice_changed(const std::vector<ds::ps::mouse_entry>& e) override { timed([&] { r_.mice_changed(e); }); }
    void add_full_image(std::uint32_t w, std::uint32_t h, std::uint32_t parts) override {
        timed([&] { r_.add_full_image(w, h, parts); });
    }
    void add_collected_mpp(const unsigned char* data, std::size_t size) override {
        timed([&] { r_.add_collected_mpp(data, size); });
    }
    void add_key_frame(std::uint32_t w, std::uint32_t h, std::uint32_t parts,
                       const std::vector<std::vector<unsigned char>>& packets) override {
        timed([&] { r_.add_key_frame(w, h, parts, packets); });
    }
    void begin_key_frame(std::uint32_t w, std::uint32_t h, std::uint32_t parts,
                         std::shared_ptr<ds::key_frame_packets> packets) override {
        timed([&] { r_.begin_key_frame(w, h, parts, std::move(packets)); });
    }
    void end_key_frame(const ds::key_frame_packets* packets) override { timed([&] { r_.end_key_frame(packets); }); }
    mutable double spent_ms = 0;

private:
    ds::sp::session_recorder& r_;
};

// The same road through the host machine: one sweep of the test source per iteration; with
// recording on, the recorder records every sweep beside it. Its cost per frame is measured where
// the machine calls it (recorder_ms, beside frame_ms, the whole sweep's wall time; with recording
// off recorder_ms is 0 and frame_ms the baseline); full_images counts those sent while measuring.
// A new recording starts every `restart_every` sweeps (0: never).
void run_host_machine(benchmark::State& state, int percent, bool record, int restart_every) {
    zv_bench::quiet_console quiet;
    temp_folder temp;
    std::unique_ptr<ds::sp::session_recorder> recorder;
    std::unique_ptr<timed_recorder> timed;
    if (record) {
        recorder = std::make_unique<ds::sp::session_recorder>(ds::sp::recorder_platform{});
        recorder->start_recording();
        timed = std::make_unique<timed_recorder>(*recorder);
    }
    auto session = std::make_shared<zv_test::memory_session>();
    zv_test::test_stripe_source* source = nullptr;
    const auto base = zv_test::synthetic_frame(W, H, 0);
    ds::host_platform platform;
    platform.session = session;
    if (timed) platform.recorder = [&]() -> ds::session_recorder_link* { return timed.get(); };
    platform.make_grabber = [&](ds::color_depth::type d) {
        auto s = std::make_unique<zv_test::test_stripe_source>(W, H, P, d);
        source = s.get();
        return s;
    };
    {
        ds::host host(nullptr, nullptr, platform);
        for (int i = 0; i < 3; ++i) host.process();
        session->deliver(3, {0});
        std::uint32_t n = 0;
        source->set_frames([&](std::uint32_t k) { return k == 0 ? base : changed(base, percent, ++n); });
        const auto sweep = [&] {
            const std::uint32_t started = source->frames_started();
            source->allow_sweeps(1);
            while (source->frames_started() == started || source->idle_answers == 0) host.process();
            session->discard();
        };
        sweep(); // the full image and the base frame
        if (timed) timed->spent_ms = 0;
        const int full_images_before = source->full_image_requests;
        int swept = 0;
        double frame_ms = 0;
        for (auto _ : state) {
            const auto t0 = clock_type::now();
            sweep();
            frame_ms += ms(clock_type::now() - t0);
            if (recorder && restart_every && ++swept % restart_every == 0) {
                state.PauseTiming();
                recorder->reset();
                recorder->start_recording();
                state.ResumeTiming();
            }
        }
        const double frames = static_cast<double>(state.iterations());
        state.counters["frame_ms"] = frame_ms / frames;
        state.counters["recorder_ms"] = timed ? timed->spent_ms / frames : 0.0;
        state.counters["full_images"] = source->full_image_requests - full_images_before;
    }
}

// A new recording now and then, so that the temporary file stays small.
void BM_host_machine(benchmark::State& state) { run_host_machine(state, static_cast<int>(state.range(0)), state.range(1) != 0, 50); }
BENCHMARK(BM_host_machine)->Args({10, 0})->Args({10, 1})->Args({100, 0})->Args({100, 1})->Unit(benchmark::kMillisecond);

// One recording over 120 frames, far past the bytes after which the recorder wants a new key
// frame (at 10 % change they pile up within some 20 frames), beside the same frames without
// recording: full_images shows what the recording costs the participants.
void BM_host_machine_long_recording(benchmark::State& state) {
    run_host_machine(state, static_cast<int>(state.range(0)), state.range(1) != 0, 0);
}
BENCHMARK(BM_host_machine_long_recording)->Args({10, 0})->Args({10, 1})->Iterations(120)->Unit(benchmark::kMillisecond);

// Recording on beside recording off over simulated minutes: 300 ms sweeps of a 10 % change on
// the recorder's clock, so that it asks for its key frames as a long session does (at most every
// 20 s once the bytes after one pass the limit). The change is a band in one place, or a band that
// moves on (within 20 s every column has changed, so that a key frame finds most of its stripes
// new). Each round runs a host without and one with a recording for the same sweeps; the
// processor time of all threads per sweep is compared, with the recording's first key frame (its
// start) left out, and the longest sweep with recording (and the longest that began or wrote a
// key frame) beside the median sweep without. Also: the key frames of the recordings, their
// greatest distance in the file, the full images the participants got meanwhile, and what the
// key frames keep between them.
struct recording_phase {
    double cpu_ms = 0, wall_ms = 0;
    int sweeps = 0, key_frames = 0, full_images = 0;
    std::int64_t widest_gap_ms = 0;
    std::vector<double> sweep_ms; // each sweep's wall time
    std::size_t key_frame_bytes = 0; // what the key frames keep between them, at the end
    double key_frame_sweep_ms = 0;   // the longest sweep that began a key frame or wrote one
};

recording_phase host_minutes(int percent, bool moving, bool record, int sweeps) {
    zv_bench::quiet_console quiet;
    temp_folder temp;
    std::uint64_t clock = 1000000;
    std::unique_ptr<ds::sp::session_recorder> recorder;
    if (record) {
        ds::sp::recorder_platform rp;
        rp.now = [&] { return clock; };
        rp.has_recording_device = [] { return false; };
        recorder = std::make_unique<ds::sp::session_recorder>(rp);
    }
    auto session = std::make_shared<zv_test::memory_session>();
    zv_test::test_stripe_source* source = nullptr;
    const auto base = zv_test::synthetic_frame(W, H, 0);
    ds::host_platform platform;
    platform.session = session;
    if (recorder) platform.recorder = [&]() -> ds::session_recorder_link* { return recorder.get(); };
    platform.make_grabber = [&](ds::color_depth::type d) {
        auto s = std::make_unique<zv_test::test_stripe_source>(W, H, P, d);
        source = s.get();
        return s;
    };
    recording_phase out;
    ds::host host(nullptr, nullptr, platform);
    for (int i = 0; i < 3; ++i) host.process();
    session->deliver(3, {0});
    std::uint32_t n = 0;
    std::vector<std::uint32_t> picture = base;
    source->set_frames([&](std::uint32_t k) {
        if (k == 0) return base;
        return moving ? zv_bench::moved(picture, percent, ++n) : changed(base, percent, ++n);
    });
    const auto sweep = [&] {
        const std::uint32_t started = source->frames_started();
        source->allow_sweeps(1);
        while (source->frames_started() == started || source->idle_answers == 0) host.process();
        session->discard();
        clock += 300;
    };
    sweep(); // the full image and the base frame
    const std::uint64_t started = clock;
    if (recorder) {
        recorder->start_recording();
        while (recorder->key_frames().empty()) sweep();
        // the minute starts at the same moment after the first key frame, however long it took to
        // come: the key frames within it are those of the recorder's own interval
        const std::uint64_t first = started + static_cast<std::uint64_t>(recorder->key_frames()[0].time);
        while (clock < first + 3000) sweep();
    }
    const int full_images_before = source->full_image_requests;
    const double cpu0 = zv_bench::process_cpu_ms();
    const auto t0 = clock_type::now();
    // each sweep's moment, and the key frames in the file after it
    std::vector<std::uint64_t> at;
    std::vector<std::size_t> written{recorder ? recorder->key_frames().size() : 0};
    for (int i = 0; i < sweeps; ++i) {
        at.push_back(clock);
        const auto s0 = clock_type::now();
        sweep();
        out.sweep_ms.push_back(ms(clock_type::now() - s0));
        written.push_back(recorder ? recorder->key_frames().size() : 0);
    }
    out.cpu_ms = zv_bench::process_cpu_ms() - cpu0;
    out.wall_ms = ms(clock_type::now() - t0);
    out.sweeps = sweeps;
    out.full_images = source->full_image_requests - full_images_before;
    if (recorder) {
        const auto& k = recorder->key_frames();
        out.key_frames = static_cast<int>(k.size());
        for (std::size_t i = 1; i < k.size(); ++i) out.widest_gap_ms = std::max<std::int64_t>(out.widest_gap_ms, k[i].time - k[i - 1].time);
        // a key frame begins in the sweep of its time
        for (std::size_t i = 0; i < at.size(); ++i) {
            bool key = written[i + 1] != written[i];
            for (const auto& f : k) key |= started + static_cast<std::uint64_t>(f.time) == at[i];
            if (key) out.key_frame_sweep_ms = std::max(out.key_frame_sweep_ms, out.sweep_ms[i]);
        }
        recorder->pause_recording();
        out.key_frame_bytes = host.machine().recorder_key_frames.held_bytes();
    }
    return out;
}

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_host_recording_minutes(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const int sweeps = static_cast<int>(state.range(1));
    const bool moving = state.range(2) != 0;
    std::vector<double> ratios;
    recording_phase off_all, on_all;
    bool on_first = false;
    for (auto _ : state) {
        // each round in the other order, so that what the first run of a pair pays weighs on both
        recording_phase off, on;
        if (on_first) on = host_minutes(percent, moving, true, sweeps), off = host_minutes(percent, moving, false, sweeps);
        else off = host_minutes(percent, moving, false, sweeps), on = host_minutes(percent, moving, true, sweeps);
        on_first = !on_first;
        ratios.push_back(on.cpu_ms / off.cpu_ms);
        off_all.cpu_ms += off.cpu_ms, off_all.wall_ms += off.wall_ms, off_all.sweeps += off.sweeps;
        on_all.cpu_ms += on.cpu_ms, on_all.wall_ms += on.wall_ms, on_all.sweeps += on.sweeps;
        on_all.key_frames += on.key_frames, on_all.full_images += on.full_images;
        on_all.widest_gap_ms = std::max(on_all.widest_gap_ms, on.widest_gap_ms);
        on_all.key_frame_bytes = std::max(on_all.key_frame_bytes, on.key_frame_bytes);
        on_all.key_frame_sweep_ms = std::max(on_all.key_frame_sweep_ms, on.key_frame_sweep_ms);
        off_all.sweep_ms.insert(off_all.sweep_ms.end(), off.sweep_ms.begin(), off.sweep_ms.end());
        on_all.sweep_ms.insert(on_all.sweep_ms.end(), on.sweep_ms.begin(), on.sweep_ms.end());
    }
    std::sort(ratios.begin(), ratios.end());
    const double off_median = median_of(off_all.sweep_ms), on_median = median_of(on_all.sweep_ms);
    const double off_longest = *std::max_element(off_all.sweep_ms.begin(), off_all.sweep_ms.end());
    const double on_longest = *std::max_element(on_all.sweep_ms.begin(), on_all.sweep_ms.end());
    state.counters["off_cpu_ms_per_sweep"] = off_all.cpu_ms / off_all.sweeps;
    state.counters["on_cpu_ms_per_sweep"] = on_all.cpu_ms / on_all.sweeps;
    state.counters["on_off_cpu_ratio_median"] = ratios[ratios.size() / 2];
    state.counters["on_off_cpu_ratio_min"] = ratios.front();
    state.counters["on_off_wall_ratio"] = (on_all.wall_ms / on_all.sweeps) / (off_all.wall_ms / off_all.sweeps);
    state.counters["off_sweep_ms_median"] = off_median;
    state.counters["on_sweep_ms_longest"] = on_longest;
    state.counters["on_longest_over_off_median"] = on_longest / off_median;
    state.counters["key_frame_sweep_over_off_median"] = on_all.key_frame_sweep_ms / off_median;
    state.counters["key_frames_per_recording"] = static_cast<double>(on_all.key_frames) / static_cast<double>(ratios.size());
    state.counters["widest_key_frame_gap_s"] = static_cast<double>(on_all.widest_gap_ms) / 1000.0;
    state.counters["full_images_to_guests"] = on_all.full_images;
    state.counters["key_frames_keep_bytes_a_pixel"] = static_cast<double>(on_all.key_frame_bytes) / (double(W) * H);
    std::printf("host_recording/%d%%_change_%s %d sweeps of 300 ms: recording on %.2f ms beside off %.2f ms of processor "
                "time a sweep: %.3fx (rounds %.3f-%.3f); sweeps on: median %.1f ms, longest %.1f ms = %.2fx the median "
                "%.1f ms off (longest off %.1f ms), longest key frame sweep %.1f ms = %.2fx; %.1f key frames, at most %.1f s "
                "apart; %d full images to the guests; the key frames keep %.1f MiB between them\n",
                percent, moving ? "moving" : "fixed", sweeps, on_all.cpu_ms / on_all.sweeps, off_all.cpu_ms / off_all.sweeps,
                ratios[ratios.size() / 2], ratios.front(), ratios.back(), on_median, on_longest, on_longest / off_median,
                off_median, off_longest, on_all.key_frame_sweep_ms, on_all.key_frame_sweep_ms / off_median,
                static_cast<double>(on_all.key_frames) / static_cast<double>(ratios.size()),
                static_cast<double>(on_all.widest_gap_ms) / 1000.0, on_all.full_images,
                static_cast<double>(on_all.key_frame_bytes) / (1024.0 * 1024.0));
}
// 200 sweeps are a simulated minute; four rounds, off and on in turn; the band in one place, and moving
BENCHMARK(BM_host_recording_minutes)->Args({10, 200, 0})->Args({10, 200, 1})->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_memcmp_frame(benchmark::State& state) {
    const auto a = zv_test::synthetic_frame(W, H, 0);
    auto b = a;
    b.back() ^= 1;
    for (auto _ : state) benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size() * 4));
}
BENCHMARK(BM_memcmp_frame)->Unit(benchmark::kMillisecond);

} // namespace
