#pragma once
// Sound devices in memory for the recorder's and the player's tests: they hold buffers as winmm
// does (a buffer that is held cannot be taken back; closing with one held fails) and keep what
// they saw in a record the test keeps after the device is gone.
#include "audio/audio_devices.hpp"
#include "audio/audio_exception.hpp"
#include "audio/vorbis_reader.hpp"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zv_test {

// true once `ready` holds, polled for twenty seconds at most
inline bool wait_until(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

// A clock that moves only when the take-back sleeps: its waits add up here, at once.
struct stepped_clock {
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::atomic<long long> slept_ms{0};
    ds::audio::take_back_clock clock() {
        return {[this] { return start + std::chrono::milliseconds(slept_ms.load()); },
                [this](std::chrono::milliseconds d) { slept_ms += d.count(); }};
    }
};

struct fake_capture_record {
    std::mutex mutex;
    bool present = true;
    bool keeps_buffers = false; // a reset hands nothing back, and the buffers stay held for ever
    int opens = 0, starts = 0, stops = 0, resets = 0, closes = 0;
    bool close_failed = false;
    bool open_now = false;
    std::set<std::size_t> prepared;                                     // not yet unprepared
    std::deque<std::pair<std::size_t, unsigned char*>> held;             // with the device, in order
    ds::audio::capture_events* events = nullptr;

    std::size_t held_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return held.size();
    }
    std::size_t prepared_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return prepared.size();
    }
    // The device fills the oldest `n` held buffers with `fill(byte index)` and reports them, as
    // winmm's thread does. False when it holds fewer.
    bool capture(std::size_t n, std::size_t bytes = ds::audio::audio_chunk_bytes,
                 const std::function<unsigned char(std::size_t)>& fill = [](std::size_t i) {
                     return static_cast<unsigned char>(i);
                 }) {
        for (std::size_t k = 0; k < n; ++k) {
            std::size_t index;
            ds::audio::capture_events* e;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (held.empty()) return false;
                index = held.front().first;
                for (std::size_t i = 0; i < bytes; ++i) held.front().second[i] = fill(i);
                held.pop_front();
                e = events;
            }
            e->filled(index, bytes);
        }
        return true;
    }
    // the system closes the device by itself
    void system_close() {
        ds::audio::capture_events* e;
        {
            std::lock_guard<std::mutex> lock(mutex);
            e = events;
        }
        e->closed();
    }
};

class fake_capture_device : public ds::audio::capture_device {
public:
    explicit fake_capture_device(std::shared_ptr<fake_capture_record> record) : r_(std::move(record)) {}

    bool present() override { return r_->present; }
    void open(const ds::audio::wave_format&, ds::audio::capture_events& events) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->opens;
        r_->open_now = true;
        r_->events = &events;
    }
    void queue(std::size_t index, unsigned char* bytes, std::size_t) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        r_->prepared.insert(index);
        r_->held.emplace_back(index, bytes);
    }
    bool unprepare(std::size_t index) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        for (const auto& h : r_->held)
            if (h.first == index) return false;
        r_->prepared.erase(index);
        return true;
    }
    void start() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->starts;
    }
    void stop() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->stops;
    }
    void reset() override {
        std::vector<std::size_t> back;
        ds::audio::capture_events* e;
        {
            std::lock_guard<std::mutex> lock(r_->mutex);
            ++r_->resets;
            if (r_->keeps_buffers) return;
            for (const auto& h : r_->held) back.push_back(h.first);
            r_->held.clear();
            e = r_->events;
        }
        for (std::size_t i : back) e->filled(i, 0);
    }
    void close() override {
        ds::audio::capture_events* e;
        {
            std::lock_guard<std::mutex> lock(r_->mutex);
            ++r_->closes;
            if (!r_->held.empty()) {
                r_->close_failed = true;
                throw ds::audio::wave_out_excpetion(L"waveInClose failed! 33");
            }
            r_->open_now = false;
            e = r_->events;
        }
        e->closed();
    }

private:
    std::shared_ptr<fake_capture_record> r_;
};

struct fake_playback_record {
    std::mutex mutex;
    bool finish_at_once = true; // every written buffer is done at once
    bool keeps_buffers = false;  // a reset marks nothing done: the buffers it holds stay held for ever
    // a reset hands the queued buffers back only after this many refused take-backs, as a device
    // that finishes its reset on a thread of its own
    int refusals_after_reset = 0;
    bool reset_pending = false;
    int opens = 0, pauses = 0, restarts = 0, resets = 0, closes = 0;
    bool close_failed = false;
    ds::audio::wave_format format;
    std::map<std::size_t, bool> queued;   // index -> done
    std::map<std::size_t, const unsigned char*> bytes_of; // index -> the bytes written
    std::vector<unsigned char> played;    // every written buffer's bytes, in order
    std::size_t writes = 0;

    std::size_t write_count() {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    // the device plays what it still holds, late: the sum of the bytes it reads
    unsigned play_late() {
        std::lock_guard<std::mutex> lock(mutex);
        unsigned sum = 0;
        for (const auto& q : queued)
            for (std::size_t i = 0; i < ds::audio::audio_chunk_bytes; ++i) sum += bytes_of[q.first][i];
        return sum;
    }
};

class fake_playback_device : public ds::audio::playback_device {
public:
    explicit fake_playback_device(std::shared_ptr<fake_playback_record> record) : r_(std::move(record)) {}

    bool present() override { return true; }
    void open(const ds::audio::wave_format& format) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->opens;
        r_->format = format;
    }
    void write(std::size_t index, unsigned char* bytes, std::size_t size) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        if (r_->queued.count(index)) throw ds::audio::wave_out_excpetion(L"written twice");
        r_->queued[index] = r_->finish_at_once;
        r_->bytes_of[index] = bytes;
        r_->played.insert(r_->played.end(), bytes, bytes + size);
        ++r_->writes;
    }
    bool done(std::size_t index) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        auto it = r_->queued.find(index);
        return it == r_->queued.end() || it->second;
    }
    bool unprepare(std::size_t index) override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        auto it = r_->queued.find(index);
        if (it == r_->queued.end()) return true;
        if (r_->reset_pending) {
            if (r_->refusals_after_reset > 0) {
                --r_->refusals_after_reset;
                return false;
            }
            r_->reset_pending = false;
            for (auto& q : r_->queued) q.second = true;
        }
        if (!it->second) return false;
        r_->queued.erase(it);
        return true;
    }
    void pause() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->pauses;
    }
    void restart() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->restarts;
    }
    void reset() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->resets;
        if (r_->keeps_buffers) return;
        if (r_->refusals_after_reset > 0) {
            r_->reset_pending = true;
            return;
        }
        for (auto& q : r_->queued) q.second = true;
    }
    void close() override {
        std::lock_guard<std::mutex> lock(r_->mutex);
        ++r_->closes;
        if (!r_->queued.empty()) {
            r_->close_failed = true;
            throw ds::audio::wave_out_excpetion(L"waveOutClose failed! 33");
        }
    }

private:
    std::shared_ptr<fake_playback_record> r_;
};

// `count` chunks of 4096 bytes, chunk k filled with the byte k
class counting_source : public ds::audio::chunk_source {
public:
    explicit counting_source(int count, int channels = 1) : count_(count), channels_(channels) {}
    int channels() const override { return channels_; }
    long rate() const override { return 22050; }
    ds::audio::audio_data_type next_chunk() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= count_) throw ds::audio::end_of_vorbisfile_excpetion();
        auto chunk = ds::audio::audio_data_type::make();
        std::memset(chunk.data.get(), next_++, ds::audio::audio_chunk_bytes);
        chunk.size = static_cast<std::int32_t>(ds::audio::audio_chunk_bytes);
        return chunk;
    }
    void seek(double seconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seeks.push_back(seconds);
    }
    std::vector<double> seeks;

private:
    std::mutex mutex_;
    int count_, channels_, next_ = 0;
};

} // namespace zv_test
