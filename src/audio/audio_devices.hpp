#pragma once
// The sound devices as the recorder and the player see them: waveIn and waveOut on Windows, a
// test's fake elsewhere. Buffers belong to the caller and are named by their index.
#include "audio/audio_data.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

namespace ds::audio {

// what a capture device reports, from a thread of its own
class capture_events {
public:
    virtual ~capture_events() = default;
    // buffer `index` came back holding `bytes` recorded bytes
    virtual void filled(std::size_t index, std::size_t bytes) = 0;
    // the device closed (the system's doing, or close())
    virtual void closed() = 0;
};

class capture_device {
public:
    virtual ~capture_device() = default;
    // there is a device to capture from
    virtual bool present() = 0;
    // Checks the format on the first device and opens the default one, reporting to `events`
    // until close(). Throws wave_out_excpetion.
    virtual void open(const wave_format& format, capture_events& events) = 0;
    // prepares buffer `index` and hands it to the device to fill
    virtual void queue(std::size_t index, unsigned char* bytes, std::size_t size) = 0;
    // takes buffer `index` back from the device; false while the device still holds it
    virtual bool unprepare(std::size_t index) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // stops and hands every queued buffer back (through filled)
    virtual void reset() = 0;
    virtual void close() = 0;
};

class playback_device {
public:
    virtual ~playback_device() = default;
    virtual bool present() = 0;
    // opens the default device; throws wave_out_excpetion
    virtual void open(const wave_format& format) = 0;
    // prepares buffer `index` holding `size` bytes and queues it to be played
    virtual void write(std::size_t index, unsigned char* bytes, std::size_t size) = 0;
    // the device finished playing buffer `index` (or never had it)
    virtual bool done(std::size_t index) = 0;
    // takes buffer `index` back; false while the device still holds it
    virtual bool unprepare(std::size_t index) = 0;
    virtual void pause() = 0;
    virtual void restart() = 0;
    // stops and marks every queued buffer done
    virtual void reset() = 0;
    virtual void close() = 0;
};

// Takes buffer `index` back after a reset. A device may finish its reset on a thread of its own
// and give the buffer back a moment later (Wine's winmm has been seen doing so): it is asked again
// for up to half a second before the buffer counts as held.
template <class Device> bool take_back_after_reset(Device& device, std::size_t index) {
    for (int tries = 0; tries < 250; ++tries) {
        if (device.unprepare(index)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return device.unprepare(index);
}

// The system's devices: winmm on Windows; natively there are none (present() is false and
// every open throws).
std::unique_ptr<capture_device> system_capture_device();
std::unique_ptr<playback_device> system_playback_device();
bool has_recording_device();
bool has_playback_device();

} // namespace ds::audio
