#pragma once
// The boundary between the presenter's controller and the host engine: every request of the
// presenter goes through host_gui_interface, every notification comes back through
// host_gui_callbacks. All of it on the GUI thread.
#include "engine/color.hpp"
#include "engine/grabber/grab_source.hpp"
#include "engine/host/host_platform.hpp"
#include "protocol/session_messages.hpp"

#include <boost/function.hpp>

#include <cstdint>
#include <string>

namespace ds {

class window;

namespace init_switch_view_action {
enum type : std::int32_t { before_start = 0, after_start = 1 };
}

// The notifications to the host's controller. An empty member is logged and skipped.
struct host_gui_callbacks {
    boost::function<void(bool allowed)> web_guests_changed;
    boost::function<void(const std::uint32_t& user_id, const std::wstring& display_name, const std::uint16_t& value)> user_joined;
    boost::function<void(const std::uint32_t& user_id)> user_left;
    boost::function<void(const std::uint32_t& user_id, std::uint8_t status)> user_status_changed;
    boost::function<void(const std::uint32_t& session_id, color_depth::type depth, const std::uint32_t& flags,
                         const std::uint32_t& max_viewers)>
        session_established;
    boost::function<void(client_type::type by)> switch_view_refused;
    boost::function<void(init_switch_view_action::type)> switch_view_active;
    boost::function<void(client_type::type by)> switch_view_ended;
    boost::function<void(const std::uint32_t& file_id, const std::wstring& path)> file_send_accepted;
    boost::function<void(std::uint8_t answer)> file_send_refused;
    // bytes of the file that went out
    boost::function<void(const std::uint32_t& bytes)> file_progress;
    // the file went out whole, its end marker after it
    boost::function<void()> file_sent;
    // the offer or the transfer of this file failed (it cannot be read, or it is too large)
    boost::function<void(const std::wstring& path, const std::wstring& reason)> file_send_failed;
};

class host_gui_interface {
public:
    virtual void allow_mouse(std::uint32_t user_id, bool allowed) = 0;
    virtual void allow_web_guests(bool allowed) = 0;
    virtual void cancel_file() = 0;
    virtual void clipboard(const std::wstring& text, std::int32_t recipient) = 0;
    virtual void end_switchview() = 0;
    virtual void kick_user(std::uint32_t user_id) = 0;
    virtual void linkpush(const std::wstring& link, std::int32_t recipient) = 0;
    virtual void open_close(bool open) = 0;
    virtual void pause_unpause(bool paused) = 0;
    virtual void remove_file(std::uint32_t file_id) = 0;
    virtual void send_file(const std::wstring& path, std::int32_t recipient) = 0;
    virtual void start_switchview(std::uint32_t user_id) = 0;
    virtual void set_color_depth(color_depth::type depth) = 0;
    // the share switches, set on the grabber of the session's machine
    virtual grabber_gui_interface& share_switches() = 0;
    virtual std::uint32_t get_app_window_count(const std::wstring& key) = 0;
    virtual void set_gui_callbacks(const host_gui_callbacks& callbacks) = 0;
    virtual void set_temporary_guest_window(window* w) = 0;
    virtual void set_app_list_callbacks(const app_list_callbacks& callbacks) = 0;
    virtual void share_winui(bool shared) = 0;
    // the chooser shows: the applications that run now, also before anybody asked for a picture
    virtual void refresh_app_list() = 0;
    virtual ~host_gui_interface() = default;
};

} // namespace ds
