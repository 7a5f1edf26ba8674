// The clock of the native (test) build.
#include <chrono>
#include <cstdint>

namespace ds {

std::uint64_t platform_clock_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace ds
