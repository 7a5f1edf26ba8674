#include "engine/guest/guest_platform.hpp"

#include <mutex>

namespace ds {

namespace {
std::mutex platform_mutex;
guest_platform installed;
} // namespace

void set_guest_platform(guest_platform platform) {
    std::lock_guard<std::mutex> lock(platform_mutex);
    installed = std::move(platform);
}

guest_platform get_guest_platform() {
    std::lock_guard<std::mutex> lock(platform_mutex);
    guest_platform p = installed;
    if (!p.recorder) p.recorder = &no_recorder;
    if (!p.session) p.session = connection_session();
    return p;
}

} // namespace ds
