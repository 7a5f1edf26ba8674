#include "audio/audio_devices.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace ds::audio {

// A list that cannot grow ends the process rather than free what a device may still use.
void keep_memory_for_ever(std::shared_ptr<void> memory) noexcept {
    // made once and never destroyed, so that nothing kept goes at the process's exit either
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<std::shared_ptr<void>>;
    std::lock_guard<std::mutex> lock(*mutex);
    kept->push_back(std::move(memory));
}

} // namespace ds::audio
