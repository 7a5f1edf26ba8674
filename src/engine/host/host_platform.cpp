#include "engine/host/host_platform.hpp"

#include <mutex>

namespace ds {

namespace {
std::mutex platform_mutex;
host_platform installed;

// Where no pointer windows are installed: the presenter sees no participants' pointers.
class no_pointer_display : public host_mouse_display {
public:
    void create(std::uint32_t, const std::wstring&, point) override {}
    void move(std::uint32_t, point) override {}
    void remove(std::uint32_t) override {}
    void hide_all() override {}
    void show_all() override {}
};
} // namespace

void set_host_platform(host_platform platform) {
    std::lock_guard<std::mutex> lock(platform_mutex);
    installed = std::move(platform);
}

host_platform get_host_platform() {
    std::lock_guard<std::mutex> lock(platform_mutex);
    host_platform p = installed;
    if (!p.make_pointer_display) p.make_pointer_display = [](std::uint32_t) { return make_no_pointer_display(); };
    if (!p.recorder) p.recorder = &no_recorder;
    if (!p.session) p.session = connection_session();
    return p;
}

std::unique_ptr<host_mouse_display> make_no_pointer_display() { return std::make_unique<no_pointer_display>(); }

} // namespace ds
