/*
 * Keeps the millisecond clock behind one atomic function pointer, which now_ms() calls on each
 * reading and set_clock() swaps.
 */
#include "foundation/timer.hpp"

#include "foundation/exception.hpp"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace ds {

std::uint64_t platform_clock_ms(); // per platform

namespace {
// read by the keepalive thread while a test may swap it
std::atomic<clock_function> current_clock{&platform_clock_ms};
}

std::uint64_t now_ms() { return current_clock.load(std::memory_order_relaxed)(); }

clock_function set_clock(clock_function clock) {
    // Null restores the platform clock, so now_ms() always has a function to call.
    return current_clock.exchange(clock ? clock : &platform_clock_ms);
}

std::uint64_t counter_to_ms(std::uint64_t counter, std::uint64_t frequency) {
    if (frequency == 0) return 0;
    // Seconds and remainder are scaled separately: 25 ticks at frequency 10 give 2000 + 500 =
    // 2500.
    return counter / frequency * 1000 + counter % frequency * 1000 / frequency;
}

std::int32_t get_time_offset(std::uint64_t start, std::uint64_t now) {
    const std::uint64_t difference = now - start;
    if (now >= start && difference > 0x7FFFFFFFu) throw ds::exception(L"get_time_offset() overflow");
    // A small step back wraps and reads as negative: start 10, now 7 gives -3.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(difference));
}

void seed_random() { std::srand(static_cast<unsigned>(std::time(nullptr))); }

} // namespace ds
