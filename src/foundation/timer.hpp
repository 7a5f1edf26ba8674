#pragma once
// The millisecond clock and timers on it.
#include <cstdint>

namespace ds {

std::uint64_t now_ms();

// Seam for tests: replaces the clock and returns the one in use before.
using clock_function = std::uint64_t (*)();
clock_function set_clock(clock_function clock);

// counter * 1000 / frequency without overflowing 64 bits after long uptimes
std::uint64_t counter_to_ms(std::uint64_t counter, std::uint64_t frequency);

class timer {
public:
    explicit timer(std::uint64_t duration_ms = 0) : duration_(duration_ms), start_(now_ms()) {}

    void restart(std::uint64_t duration_ms) {
        duration_ = duration_ms;
        start_ = now_ms();
    }
    void expire() { start_ = now_ms() - duration_; }
    void set_remaining(std::uint64_t ms) { start_ = now_ms() + ms - duration_; }
    std::int64_t remaining() const {
        const std::int64_t left = static_cast<std::int64_t>(start_ + duration_ - now_ms());
        return left > 0 ? left : 0;
    }
    bool expired() const { return remaining() == 0; }
    // for periodic work: each true answer begins the next period
    bool check_restart() {
        if (!expired()) return false;
        start_ = now_ms();
        return true;
    }
    void pause() {
        paused_ = true;
        pause_start_ = now_ms();
    }
    void resume() {
        paused_ = false;
        start_ += now_ms() - pause_start_;
    }
    bool paused() const { return paused_; }
    std::uint64_t duration() const { return duration_; }
    std::uint64_t start() const { return start_; }

private:
    std::uint64_t duration_;
    std::uint64_t start_;
    std::uint64_t pause_start_ = 0;
    bool paused_ = false;
};

// now - start as a signed 32-bit offset; above 0x7FFFFFFF throws "get_time_offset() overflow"
std::int32_t get_time_offset(std::uint64_t start, std::uint64_t now);

// seeds rand() with the current time in seconds (once, at start-up)
void seed_random();

} // namespace ds
