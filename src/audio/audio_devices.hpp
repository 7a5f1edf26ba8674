#pragma once
// The sound devices as the recorder and the player see them: waveIn and waveOut on Windows, a
// test's fake elsewhere. Buffers belong to the caller and are named by their index.
#include "audio/audio_data.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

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

// How a take-back after a reset waits: the system's steady clock, or a test's.
struct take_back_clock {
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

// how long a take-back after a reset waits for the device, for all its buffers together
inline constexpr std::chrono::milliseconds take_back_wait{500};

// Takes the buffers `held` back and returns those the device still holds. After a reset a device
// may finish on a thread of its own and give a buffer back a moment later (Wine's winmm has been
// seen doing so): each is asked again every 2 ms until `wait` has passed.
template <class Device>
std::vector<std::size_t> take_back(Device& device, std::vector<std::size_t> held, std::chrono::milliseconds wait,
                                   const take_back_clock& clock) {
    const auto until = clock.now() + wait;
    for (;;) {
        held.erase(std::remove_if(held.begin(), held.end(), [&](std::size_t i) { return device.unprepare(i); }), held.end());
        if (held.empty() || clock.now() >= until) return held;
        clock.sleep(std::chrono::milliseconds(2));
    }
}

// Keeps `memory` until the process ends: it is never freed.
void keep_memory_for_ever(std::shared_ptr<void> memory) noexcept;

// Keeps what a device that was given up may still write into, read or call (the device with the
// buffers' headers, the buffers, what it reports to), moved in, until the process ends.
template <class... T> void keep_for_ever(T&&... things) {
    // made before anything is moved in: a failure leaves everything where it was
    auto kept = std::make_shared<std::tuple<std::decay_t<T>...>>();
    *kept = std::forward_as_tuple(std::forward<T>(things)...);
    keep_memory_for_ever(std::move(kept));
}

// The system's devices: winmm on Windows; natively there are none (present() is false and
// every open throws).
std::unique_ptr<capture_device> system_capture_device();
std::unique_ptr<playback_device> system_playback_device();
bool has_recording_device();
bool has_playback_device();

} // namespace ds::audio
