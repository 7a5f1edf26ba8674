/*
 * Keeps the installed host platform and hands out copies of it, with a pointer display that does
 * nothing where none was installed.
 */
#include "engine/host/host_platform.hpp"

#include "engine/installed_platform.hpp"

namespace ds {

namespace {
installed_platform<host_platform> installed;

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

void set_host_platform(host_platform platform) { installed.set(std::move(platform)); }

host_platform get_host_platform() {
    host_platform p = installed.get();
    // Filled in on the copy, so the installed value stays empty. Only this member gets its default
    // here; a missing grabber makes the machine's constructor throw.
    if (!p.make_pointer_display) p.make_pointer_display = [](std::uint32_t) { return make_no_pointer_display(); };
    return p;
}

std::unique_ptr<host_mouse_display> make_no_pointer_display() { return std::make_unique<no_pointer_display>(); }

} // namespace ds
