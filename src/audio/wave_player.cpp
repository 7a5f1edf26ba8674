/*
 * Feeds decoded chunks from a reader into a fixed set of buffers and queues these on a playback
 * device until the data ends. play() opens the device, fills the free buffers and starts a thread,
 * whose refill_loop() polls for finished buffers, refills them and queues them again. One mutex
 * covers the device, the reader and the flags, so callers and the thread take turns. A buffer
 * marked in written_ is with the device and has to be taken back before it is filled again.
 * audio_file_player wraps this for one file and builds the reader and the player on first use.
 */
#include "audio/wave_player.hpp"

#include "audio/audio_exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

#include <chrono>
#include <cstring>
#include <iostream>

namespace ds::audio {
namespace {

void say(const std::string& text) noexcept {
    try {
        std::cout << text << std::flush;
    } catch (...) {
    }
}

} // namespace

wave_player::wave_player(std::shared_ptr<chunk_source> reader, std::unique_ptr<playback_device> device,
                         take_back_clock clock)
    : reader_(std::move(reader)), device_(device ? std::move(device) : system_playback_device()),
      clock_(std::move(clock)), buffers_(buffer_count) {}

wave_player::~wave_player() {
    try {
        stop_and_close();
    } catch (const ds::exception& e) {
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "wave_player: " << e.message << "\n";
    }
}

bool wave_player::playing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playing_;
}

bool wave_player::paused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

// Expects mutex_ to be held. device_ is null once close_device() has given it up, and from then on
// every attempt to open ends in the exception.
void wave_player::open_device() {
    if (!device_) throw wave_out_excpetion(L"The sound device was given up: it kept its buffers after a reset");
    if (reader_->channels() <= 0) throw vorbis_player_excpetion(L"no channels for playing!");
    wave_format format;
    format.channels = static_cast<std::uint16_t>(reader_->channels());
    format.samples_per_second = static_cast<std::uint32_t>(reader_->rate());
    format.bits_per_sample = 16;
    device_->open(format);
    opened_ = true;
    written_.fill(false);
}

// Every buffer back from the device before it closes: the device never reads a buffer that is
// being refilled or freed.
void wave_player::close_device() {
    if (!opened_) return;
    // Cleared before the reset, so a second call, such as the destructor's after an explicit
    // stop_and_close(), returns at once.
    opened_ = false;
    playing_ = false;
    device_->reset();
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < buffer_count; ++i)
        if (written_[i]) written.push_back(i);
    written_.fill(false);
    const std::vector<std::size_t> held = take_back(*device_, std::move(written), take_back_wait, clock_);
    if (!held.empty()) {
        logger::instance().error_at(__FILE__, __func__, __LINE__)
            << "wave_player: the device still holds " << static_cast<std::uint32_t>(held.size())
            << " buffers after its reset; they are given up with it\n";
        // The device may still play them and mark their headers done: it stays open, and it
        // (with the headers) and the 10 buffers are never freed.
        keep_for_ever(std::move(device_), std::move(buffers_));
        return;
    }
    device_->close();
}

bool wave_player::fill(std::size_t index) {
    audio_data_type chunk;
    try {
        chunk = reader_->next_chunk();
    } catch (const end_of_vorbisfile_excpetion&) {
        return false;
    }
    // A negative size counts as 0 and a larger one is cut to the buffer: with 4096 bytes, a chunk
    // of 5000 gives 4096 and one of -1 gives 0.
    const std::size_t n = std::min(static_cast<std::size_t>(chunk.size < 0 ? 0 : chunk.size), audio_chunk_bytes);
    if (n) std::memcpy(buffers_[index].data(), chunk.data.get(), n);
    sizes_[index] = n;
    return true;
}

void wave_player::write(std::size_t index) {
    device_->write(index, buffers_[index].data(), sizes_[index]);
    written_[index] = true;
}

void wave_player::play() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Resuming needs a device that is still open with its queue in place; after a seek or a close
    // it is opened and filled anew below.
    if (paused_ && opened_ && !reopen_) {
        paused_ = false;
        // Set even if the data had ended before the pause: the refill thread then takes back a
        // finished buffer, gets no chunk for it and clears the flag again.
        playing_ = true;
        device_->restart();
        return;
    }
    paused_ = false;
    if (!opened_ || reopen_) {
        reopen_ = false;
        open_device();
    }
    if (playing_) return;
    // buffers the device finished after the data had ended come back first
    for (std::size_t i = 0; i < buffer_count; ++i)
        if (written_[i] && device_->done(i) && device_->unprepare(i)) written_[i] = false;
    say("wave_player::play_file: will fill buffers .. ");
    // The free buffers are all filled before the first one is written, so a reader that throws
    // here has put nothing new on the device.
    std::vector<std::size_t> filled;
    bool ended = false;
    for (std::size_t i = 0; i < buffer_count && !ended; ++i) {
        if (written_[i]) continue;
        if (!fill(i)) {
            ended = true;
            break;
        }
        say("done (Buffer: " + std::to_string(i) + ")\n");
        filled.push_back(i);
    }
    // what there is is played, however short
    for (std::size_t i : filled) write(i);
    // With three chunks of data, buffers 0 to 2 are written, fill(3) reports the end and playing_
    // stays false: the device plays them out and the thread has nothing to refill.
    playing_ = !filled.empty() && !ended;
    stop_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { refill_loop(); });
}

void wave_player::pause_locked() {
    if (paused_) return;
    say("wave_player::pause() called\n");
    playing_ = false;
    paused_ = true;
    if (opened_) device_->pause();
}

void wave_player::pause() {
    std::lock_guard<std::mutex> lock(mutex_);
    pause_locked();
}

void wave_player::seek(double seconds) {
    say("wave_player::seek_to() called\n");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set if a later step throws, so the next play() opens the device again instead of
        // resuming.
        reopen_ = true;
        pause_locked();
        close_device();
        reader_->seek(seconds);
        paused_ = false;
    }
    // Called after the block has released mutex_, because play() locks it itself and a std::mutex
    // cannot be taken twice by one thread.
    play();
}

void wave_player::stop_and_close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joined without holding mutex_: the loop needs it to wake up and see stop_. A later play()
    // finds the thread no longer joinable and starts a new one.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    close_device();
}

void wave_player::refill_loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // the device has no callback: look at the buffers every 10 ms
        wake_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; });
        // The wait gives mutex_ up, so a pause, a seek or the end of the data may have changed
        // these flags since the last round.
        if (stop_ || !playing_ || !opened_) continue;
        const bool ok = failure_.guard([&] {
            for (std::size_t i = 0; i < buffer_count && playing_; ++i) {
                if (!written_[i] || !device_->done(i)) continue;
                if (!device_->unprepare(i)) continue;
                written_[i] = false;
                if (!fill(i)) {
                    // The buffers still with the device keep their written_ mark and play out; the
                    // next play() takes them back.
                    playing_ = false;
                    break;
                }
                write(i);
            }
        });
        if (!ok) playing_ = false;
    }
}

audio_file_player::audio_file_player(std::wstring path, std::unique_ptr<playback_device> device)
    : path_(std::move(path)), device_(std::move(device)) {}

audio_file_player::~audio_file_player() {
    player_.reset();
    reader_.reset();
}

void audio_file_player::open() {
    if (player_) return;
    reader_ = std::make_shared<vorbis_reader>(path_);
    // device_ is handed over only after the reader has been built, so a file that fails to open
    // leaves it here for another try.
    player_ = std::make_unique<wave_player>(reader_, std::move(device_));
}

void audio_file_player::play() {
    open();
    player_->play();
}

void audio_file_player::pause() {
    if (player_) player_->pause();
}

// A seek before the first play() or open() has no player to act on and is dropped, not remembered.
void audio_file_player::seek(double seconds) {
    if (player_) player_->seek(seconds);
}

void audio_file_player::rethrow_failure() {
    if (player_) player_->rethrow_failure();
}

} // namespace ds::audio
