#include "audio/wave_recorder.hpp"

#include "audio/audio_exception.hpp"
#include "foundation/logging.hpp"

#include <algorithm>
#include <cstring>

namespace ds::audio {

// Hands the device's reports on to the recorder until it is cut off: a device that was given up
// may still report into it once the recorder is gone.
class wave_recorder::relay : public capture_events {
public:
    explicit relay(capture_events& to) : to_(&to) {}
    void filled(std::size_t index, std::size_t bytes) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (to_) to_->filled(index, bytes);
    }
    void closed() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (to_) to_->closed();
    }
    void cut() {
        std::lock_guard<std::mutex> lock(mutex_);
        to_ = nullptr;
    }

private:
    std::mutex mutex_;
    capture_events* to_;
};

wave_recorder::wave_recorder(std::shared_ptr<qvs::ofstream> file, std::unique_ptr<capture_device> device)
    : device_(device ? std::move(device) : system_capture_device()),
      events_(std::make_shared<relay>(static_cast<capture_events&>(*this))),
      encoder_(std::make_unique<vorbis_encoder>(std::move(file))), buffers_(buffer_count) {
    vorbis_encoder* encoder = encoder_.get();
    chunks_ = [encoder](const audio_data_type& chunk) { encoder->encode(chunk); };
}

wave_recorder::wave_recorder(chunk_callback chunks, std::unique_ptr<capture_device> device, take_back_clock clock)
    : device_(device ? std::move(device) : system_capture_device()),
      events_(std::make_shared<relay>(static_cast<capture_events&>(*this))), clock_(std::move(clock)),
      chunks_(std::move(chunks)), buffers_(buffer_count) {}

wave_recorder::~wave_recorder() {
    // Nothing may stay with the device when the buffers go: no buffer is handed back once
    // closing is set, the reset returns every queued one, the thread ends, and only then are the
    // headers released and the device closed.
    {
        std::lock_guard<std::mutex> lock(device_mutex_);
        closing_ = true;
    }
    bool opened;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened = opened_;
    }
    try {
        if (opened) device_->reset();
    } catch (const ds::exception& e) {
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "wave_recorder: " << e.message << "\n";
    }
    join_thread();
    std::vector<std::size_t> all(buffers_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::vector<std::size_t> held =
        take_back(*device_, std::move(all), opened ? take_back_wait : std::chrono::milliseconds(0), clock_);
    if (!held.empty()) {
        logger::instance().error_at(__FILE__, __func__, __LINE__)
            << "wave_recorder: the device still holds " << static_cast<std::uint32_t>(held.size())
            << " buffers after its reset; they are given up with it\n";
        // The device may still fill them and report so: it stays open, and it (with the
        // headers), the 100 buffers and the relay, cut off from this recorder, are never freed.
        events_->cut();
        keep_for_ever(std::move(device_), std::move(buffers_), events_);
        return;
    }
    try {
        if (opened) device_->close();
    } catch (const ds::exception& e) {
        logger::instance().error_at(__FILE__, __func__, __LINE__) << "wave_recorder: " << e.message << "\n";
    }
}

bool wave_recorder::opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

void wave_recorder::start() {
    if (!opened()) {
        if (!device_->present()) throw wave_out_excpetion(L"waveInGetNumDevs() says: No recording device!");
        device_->open(format_, *events_);
        try {
            for (std::size_t i = 0; i < buffers_.size(); ++i) device_->queue(i, buffers_[i].data(), audio_chunk_bytes);
        } catch (...) {
            device_->reset();
            for (std::size_t i = 0; i < buffers_.size(); ++i) device_->unprepare(i);
            device_->close();
            throw;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
    }
    start_thread();
    device_->start();
}

void wave_recorder::pause() {
    if (opened()) device_->stop();
}

void wave_recorder::stop() {
    pause();
    join_thread();
}

void wave_recorder::flush() {
    if (encoder_) encoder_->flush();
}

void wave_recorder::start_thread() {
    if (thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { capture_loop(); });
}

void wave_recorder::join_thread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void wave_recorder::filled(std::size_t index, std::size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.emplace_back(index, bytes);
    }
    queued_.notify_all();
}

void wave_recorder::closed() {
    // a close the destructor did not cause: the next start opens the device again
    if (closing_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = false;
}

void wave_recorder::capture_loop() {
    for (;;) {
        std::size_t index, bytes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return !queue_.empty() || stop_; });
            if (queue_.empty()) return; // stopping, and everything captured is passed on
            index = queue_.front().first;
            bytes = queue_.front().second;
            queue_.pop_front();
        }
        if (index >= buffers_.size() || !device_->unprepare(index)) continue;
        audio_data_type chunk = audio_data_type::make();
        const std::size_t n = std::min(bytes, audio_chunk_bytes);
        std::memcpy(chunk.data.get(), buffers_[index].data(), n);
        chunk.size = static_cast<std::int32_t>(n);
        const bool ok = failure_.guard([&] {
            {
                std::lock_guard<std::mutex> lock(device_mutex_);
                if (closing_) return;
                device_->queue(index, buffers_[index].data(), audio_chunk_bytes);
            }
            // after a failure (a full disk) the rest is not coded; the first one is raised
            if (!failed_) chunks_(chunk);
        });
        if (!ok) failed_ = true;
    }
}

} // namespace ds::audio
