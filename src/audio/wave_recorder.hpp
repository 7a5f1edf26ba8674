#pragma once
// Captures the microphone into an Ogg Vorbis file: 100 buffers of 4096 bytes go round the
// capture device; a thread of its own hands each filled one to the encoder.
#include "audio/audio_devices.hpp"
#include "audio/vorbis_encoder.hpp"
#include "foundation/first_failure.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qvs {
class ofstream;
}

namespace ds::audio {

class wave_recorder : private capture_events {
public:
    static constexpr std::size_t buffer_count = 100;

    using chunk_callback = std::function<void(const audio_data_type&)>;

    // Sets the encoder up on `file` (its header pages are written now) and captures from
    // `device` (the system's when none is given).
    explicit wave_recorder(std::shared_ptr<qvs::ofstream> file,
                           std::unique_ptr<capture_device> device = nullptr);
    // captures into `chunks` instead of an encoder (flush does nothing); `clock` times the
    // take-back of the buffers at the end
    wave_recorder(chunk_callback chunks, std::unique_ptr<capture_device> device, take_back_clock clock = take_back_clock());
    // Resets the device, ends the capture thread, takes every buffer back and closes the device;
    // buffers the device still holds after take_back_wait are given up with the device.
    ~wave_recorder() override;
    wave_recorder(const wave_recorder&) = delete;
    wave_recorder& operator=(const wave_recorder&) = delete;

    // Opens the device when it is not open (no device throws wave_out_excpetion "waveInGetNumDevs()
    // says: No recording device!"), then starts capturing.
    void start();
    void pause();
    // pauses and waits until every captured buffer has been encoded
    void stop();
    // after stop: writes the encoder's pending page, keeping the stream open for more
    void flush();

    // what failed on the capture thread (the encoder's writes), raised once on the caller
    void rethrow_failure() { failure_.rethrow_once(); }
    bool opened() const;

private:
    class relay;

    void filled(std::size_t index, std::size_t bytes) override;
    void closed() override;
    void capture_loop();
    void start_thread();
    void join_thread();

    std::unique_ptr<capture_device> device_;
    std::shared_ptr<relay> events_; // what the device reports to
    take_back_clock clock_;
    std::unique_ptr<vorbis_encoder> encoder_;
    chunk_callback chunks_;
    wave_format format_ = capture_format();
    std::vector<std::array<unsigned char, audio_chunk_bytes>> buffers_;

    mutable std::mutex mutex_; // the queue and the flags
    std::condition_variable queued_;
    std::deque<std::pair<std::size_t, std::size_t>> queue_; // index, recorded bytes
    bool opened_ = false;
    bool stop_ = false;
    bool failed_ = false;
    std::mutex device_mutex_;        // handing buffers back against the destructor's reset
    std::atomic<bool> closing_{false};
    std::thread thread_;
    first_failure failure_{L"wave recorder"};
};

} // namespace ds::audio
