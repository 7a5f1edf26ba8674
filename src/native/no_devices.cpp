// Natively there is no sound device: recording goes on without audio, playback without sound.
#include "audio/audio_devices.hpp"
#include "audio/audio_exception.hpp"

namespace ds::audio {
namespace {

// Only open fails; the other calls do nothing, so they may follow a failed open in whatever order
// the caller cleans up.
class no_capture_device : public capture_device {
public:
    bool present() override { return false; }
    void open(const wave_format&, capture_events&) override {
        throw wave_out_excpetion(L"waveInGetNumDevs() says: No recording device!");
    }
    void queue(std::size_t, unsigned char*, std::size_t) override {}
    // True although nothing was prepared, so a caller that repeats until its buffer is released
    // gets out at once.
    bool unprepare(std::size_t) override { return true; }
    void start() override {}
    void stop() override {}
    void reset() override {}
    void close() override {}
};

class no_playback_device : public playback_device {
public:
    bool present() override { return false; }
    void open(const wave_format&) override { throw wave_out_excpetion(L"waveOutOpen failed! "); }
    void write(std::size_t, unsigned char*, std::size_t) override {}
    // A buffer counts as played at once, as write takes none that could still be pending.
    bool done(std::size_t) override { return true; }
    bool unprepare(std::size_t) override { return true; }
    void pause() override {}
    void restart() override {}
    void reset() override {}
    void close() override {}
};

} // namespace

std::unique_ptr<capture_device> system_capture_device() { return std::make_unique<no_capture_device>(); }
std::unique_ptr<playback_device> system_playback_device() { return std::make_unique<no_playback_device>(); }
// Must agree with present() of the device above, or a caller that asks first would run into the
// throwing open.
bool has_recording_device() { return false; }
bool has_playback_device() { return false; }

} // namespace ds::audio
