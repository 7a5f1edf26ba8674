// Vorbis coding of captured microphone chunks on one core, as seconds of audio per second,
// beside a raw copy of the same PCM (what the recorder would cost without coding).
#include "audio/vorbis_encoder.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int seconds = 10;

// 10 s of stereo 16-bit chunks at 22050 Hz: a voice-like mix of tones and a little noise
const std::vector<ds::audio::audio_data_type>& chunks() {
    static const std::vector<ds::audio::audio_data_type> all = [] {
        std::vector<ds::audio::audio_data_type> out;
        std::uint32_t noise = 12345;
        const std::size_t frames = seconds * 22050;
        for (std::size_t done = 0; done < frames; done += 1024) {
            auto chunk = ds::audio::audio_data_type::make();
            for (std::size_t i = 0; i < 1024; ++i) {
                const double t = double(done + i) / 22050;
                noise = noise * 1664525u + 1013904223u;
                const double v = 6000 * std::sin(2 * 3.14159265 * 220 * t) * (0.6 + 0.4 * std::sin(2 * 3.14159265 * 3 * t)) +
                                 2500 * std::sin(2 * 3.14159265 * 1250 * t) + double(noise >> 24) * 4 - 512;
                const auto s = static_cast<std::int16_t>(v);
                unsigned char* f = chunk.data.get() + 4 * i;
                f[0] = f[2] = static_cast<unsigned char>(s & 0xff);
                f[1] = f[3] = static_cast<unsigned char>((s >> 8) & 0xff);
            }
            chunk.size = 4096;
            out.push_back(chunk);
        }
        return out;
    }();
    return all;
}

void report(benchmark::State& state) {
    // seconds of audio handled per second of processor time: the multiple of real time
    state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}

void BM_vorbis_encode(benchmark::State& state) {
    const auto& in = chunks();
    std::size_t bytes = 0;
    for (auto _ : state) {
        ds::audio::vorbis_encoder encoder([&](const unsigned char*, std::size_t n) { bytes += n; });
        for (const auto& c : in) encoder.encode(c);
        encoder.flush();
    }
    benchmark::DoNotOptimize(bytes);
    report(state);
}

void BM_pcm_raw_copy(benchmark::State& state) {
    const auto& in = chunks();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (const auto& c : in) out.append(reinterpret_cast<const char*>(c.data.get()), std::size_t(c.size));
        benchmark::ClobberMemory();
    }
    report(state);
}

} // namespace

BENCHMARK(BM_pcm_raw_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vorbis_encode)->Unit(benchmark::kMillisecond);
