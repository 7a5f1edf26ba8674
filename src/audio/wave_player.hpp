#pragma once
// Plays decoded audio through a playback device: 10 buffers of 4096 bytes, refilled by a thread
// of its own as the device finishes them.
#include "audio/audio_devices.hpp"
#include "audio/vorbis_reader.hpp"
#include "foundation/first_failure.hpp"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ds::audio {

class wave_player {
public:
    static constexpr std::size_t buffer_count = 10;

    // Plays what `reader` decodes through `device` (the system's when none is given); `clock`
    // times the take-back of the buffers after a reset.
    explicit wave_player(std::shared_ptr<chunk_source> reader, std::unique_ptr<playback_device> device = nullptr,
                         take_back_clock clock = take_back_clock());
    ~wave_player(); // stop_and_close
    wave_player(const wave_player&) = delete;
    wave_player& operator=(const wave_player&) = delete;

    // Opens the device on first use (a reader without channels throws vorbis_player_excpetion
    // "no channels for playing!"), continues after a pause, or fills the buffers and plays. A
    // device that was given up throws wave_out_excpetion.
    void play();
    void pause();
    // To this time of the data (to the millisecond) and plays on from there. Buffers the device
    // still holds take_back_wait after its reset are given up with the device (and play throws).
    void seek(double seconds);
    void stop_and_close();

    bool playing() const;
    bool paused() const;
    // what failed on the refill thread, raised once on the caller
    void rethrow_failure() { failure_.rethrow_once(); }

private:
    void open_device();
    void close_device();
    void pause_locked();
    bool fill(std::size_t index); // false at the end of the data
    void write(std::size_t index);
    void refill_loop();

    std::shared_ptr<chunk_source> reader_;
    std::unique_ptr<playback_device> device_; // none once given up
    take_back_clock clock_;
    std::vector<std::array<unsigned char, audio_chunk_bytes>> buffers_;
    std::array<bool, buffer_count> written_{};      // the device holds it
    std::array<std::size_t, buffer_count> sizes_{}; // bytes it holds

    mutable std::mutex mutex_; // the device, the reader and the flags
    std::condition_variable wake_;
    bool opened_ = false;
    bool paused_ = false;
    bool reopen_ = false;
    bool playing_ = false;
    bool stop_ = false;
    std::thread thread_;
    first_failure failure_{L"wave player"};
};

// The session player's sound: a Vorbis file played through the system's device.
class audio_file_player {
public:
    explicit audio_file_player(std::wstring path, std::unique_ptr<playback_device> device = nullptr);
    ~audio_file_player(); // stops the player, then drops the reader
    audio_file_player(const audio_file_player&) = delete;
    audio_file_player& operator=(const audio_file_player&) = delete;

    // opens the file and makes the reader and the player; a file that is no Vorbis stream throws
    void open();
    // opens on first use, then plays
    void play();
    void pause();
    void seek(double seconds);
    void rethrow_failure();

private:
    std::wstring path_;
    std::unique_ptr<playback_device> device_;
    std::shared_ptr<vorbis_reader> reader_;
    std::unique_ptr<wave_player> player_;
};

} // namespace ds::audio
