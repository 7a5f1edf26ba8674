#pragma once
// One chunk of samples as the devices and the coder pass it on, and the wave format they use.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ds::audio {

constexpr std::size_t audio_chunk_bytes = 4096;

struct audio_data_type {
    std::int32_t size = 0;               // bytes of data that hold samples
    std::shared_ptr<unsigned char[]> data; // audio_chunk_bytes long

    // a chunk of audio_chunk_bytes, zeroed, with size 0
    static audio_data_type make();
};

// 16-bit PCM
struct wave_format {
    std::uint16_t channels = 2;
    std::uint32_t samples_per_second = 22050;
    std::uint16_t bits_per_sample = 16;
    std::uint16_t block_align() const { return static_cast<std::uint16_t>(channels * bits_per_sample / 8); }
    std::uint32_t bytes_per_second() const { return block_align() * samples_per_second; }
};

// what the microphone is captured as: stereo, 22050 Hz, 16 bits
inline wave_format capture_format() { return wave_format{}; }

} // namespace ds::audio
