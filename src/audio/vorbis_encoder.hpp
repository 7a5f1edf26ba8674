#pragma once
// Turns captured chunks (16-bit stereo, 22050 Hz) into an Ogg Vorbis stream of the left channel:
// mono, 22050 Hz, variable bit rate of quality -0.1. Each encoder has its own coder state.
#include "audio/audio_data.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace qvs {
class ofstream;
}

namespace ds::audio {

class vorbis_encoder {
public:
    // where the Ogg pages go, header bytes then body bytes; a failure throws
    using page_writer = std::function<void(const unsigned char* bytes, std::size_t n)>;

    // Sets the coder up and writes the three header packets' pages at once. A coder that
    // refuses the set-up throws audio_exception (wave_out_excpetion).
    explicit vorbis_encoder(std::shared_ptr<qvs::ofstream> out);
    explicit vorbis_encoder(page_writer out);
    ~vorbis_encoder();
    vorbis_encoder(const vorbis_encoder&) = delete;
    vorbis_encoder& operator=(const vorbis_encoder&) = delete;

    // n = chunk.size bytes of stereo frames: n / 4 samples of the left channel are coded; the
    // complete pages are written
    void encode(const audio_data_type& chunk);
    // Writes what the stream holds as a page now, without ending the stream: the file then
    // ends with the audio coded so far and more can follow.
    void flush();

    // how many samples were handed to the coder so far
    std::uint64_t samples() const;

    // sample i of the analysis buffer: the left value of frame i, / 32768
    static float left_sample(const unsigned char* frame);

private:
    struct state;
    mutable std::mutex mutex_;
    std::unique_ptr<state> state_;
};

} // namespace ds::audio
