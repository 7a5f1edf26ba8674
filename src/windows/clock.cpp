// The Windows clock: the performance counter when it works, else the 64-bit tick count
// (the 32-bit one wraps after 49.7 days).
#include "foundation/exception.hpp"
#include "foundation/timer.hpp"

#include <iostream>

#include <windows.h>

namespace ds {

namespace {

bool query_frequency(std::uint64_t& frequency) {
    LARGE_INTEGER f;
    if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return false;
    frequency = static_cast<std::uint64_t>(f.QuadPart);
    return true;
}

bool counter_usable() {
    static const bool usable = [] {
        std::uint64_t frequency;
        try {
            if (!query_frequency(frequency)) throw ds::exception(L"QueryPerformanceFrequency() failed!");
            return true;
        } catch (const ds::exception&) {
            std::wcerr << L"Warning: High performance counter is not supported!\n";
            return false;
        }
    }();
    return usable;
}

// chosen while the statics are initialised
const bool counter_chosen = counter_usable();

} // namespace

std::uint64_t platform_clock_ms() {
    if (counter_chosen) {
        LARGE_INTEGER counter;
        std::uint64_t frequency;
        if (!QueryPerformanceCounter(&counter)) throw ds::exception(L"QueryPerformanceCounter() failed!");
        if (!query_frequency(frequency)) throw ds::exception(L"QueryPerformanceFrequency() failed!");
        return counter_to_ms(static_cast<std::uint64_t>(counter.QuadPart), frequency);
    }
    return GetTickCount64();
}

} // namespace ds
