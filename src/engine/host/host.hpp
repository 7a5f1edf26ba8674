#pragma once
// The presenter's role in the client: owns the host machine and turns every request of the
// controller into an event of it. A second, temporary host shows a guest's own screen while the
// view is switched.
#include "engine/host/host_gui_interface.hpp"
#include "engine/host/host_platform.hpp"
#include "engine/processable.hpp"

#include <functional>
#include <memory>

namespace ds {

namespace hm {
class host_state_machine;
}

class host : public processable, public host_gui_interface {
public:
    // the presenter's host; the functions run when a switched view starts and ends
    host(std::function<void()> switch_view_start, std::function<void()> switch_view_end,
         const host_platform& platform = get_host_platform());
    // the temporary host of a switched view, at the depth the presenter asked for
    explicit host(color_depth::type depth, const host_platform& platform = get_host_platform());
    ~host() override;
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    // one poll while the session link is up; what a reaction kept is raised here, once
    void process() override;
    // see host_state_machine::quiet_ms; the largest value while the link is down
    std::uint64_t quiet_ms();
    void on_sessiond_reconnect_done();

    void allow_mouse(std::uint32_t user_id, bool allowed) override;
    void allow_web_guests(bool allowed) override;
    void cancel_file() override;
    void clipboard(const std::wstring& text, std::int32_t recipient) override;
    void end_switchview() override;
    void kick_user(std::uint32_t user_id) override;
    void linkpush(const std::wstring& link, std::int32_t recipient) override;
    void open_close(bool open) override;
    void pause_unpause(bool paused) override;
    void remove_file(std::uint32_t file_id) override;
    void send_file(const std::wstring& path, std::int32_t recipient) override;
    void start_switchview(std::uint32_t user_id) override;
    void set_color_depth(color_depth::type depth) override;
    grabber_gui_interface& share_switches() override;
    std::uint32_t get_app_window_count(const std::wstring& key) override;
    void set_gui_callbacks(const host_gui_callbacks& callbacks) override;
    void set_temporary_guest_window(window* w) override { temporary_guest_window_ = w; }
    void set_app_list_callbacks(const app_list_callbacks& callbacks) override;
    void share_winui(bool shared) override;
    void refresh_app_list() override;

    window* get_temporary_guest_window() const;
    hm::host_state_machine& machine() { return *machine_; }

private:
    template <class Event> void submit(const Event& e);
    void install_reconnect_callback();

    std::unique_ptr<hm::host_state_machine> machine_;
    window* temporary_guest_window_ = nullptr;
    bool link_was_up_ = false;
};

} // namespace ds
