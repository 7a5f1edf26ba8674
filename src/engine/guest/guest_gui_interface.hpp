#pragma once
// The boundary between a participant's controller and the guest engine: the requests go through
// guest_gui_interface, the notifications come back through guest_gui_callbacks. GUI thread only.
#include "engine/color.hpp"
#include "engine/display_interface.hpp"
#include "foundation/field_codec.hpp"
#include "foundation/raw_vector.hpp"
#include "protocol/session_messages.hpp"

#include <boost/function.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ds {

namespace decide_on_switchview_dialog_result {
enum type : std::int32_t { allow_show_all = 0, allow = 1, deny = 2 };
}

namespace ps::mail_type {
enum type : std::int32_t { clipboard = 0, link = 1, file = 2 };
}

// The notifications to the guest's controller. An empty member is logged and skipped.
struct guest_gui_callbacks {
    boost::function<void(const std::uint32_t& session_id, bool show_all)> switched_view_started_cb;
    boost::function<void()> switched_view_ended_cb;
    boost::function<void()> switch_view_withdrawn_cb;
    // one block of the file being downloaded
    boost::function<void(const zbk::raw_vector<unsigned char>& block)> file_data_cb;
    // the download ended with the file whole: every block of it came, exactly its offered size
    boost::function<void()> download_complete_cb;
    boost::function<void(ps::mail_type::type kind, const std::uint32_t& item_id, const std::wstring& text,
                         const std::uint32_t& size, const std::uint32_t& sender)>
        mail_offered_cb;
    boost::function<void(const ps::fetch_file_answer::type& answer)> fetch_file_answer_cb;
    boost::function<void(const std::wstring& text)> clipboard_received_cb;
    boost::function<void(const std::wstring& link)> link_received_cb;
    boost::function<void(bool colours_reduced)> switch_view_request_cb;
    boost::function<void(const std::uint32_t& item_id)> mail_removed_cb;
    // the download ended before the file was whole: what came is not the file
    boost::function<void(const std::wstring& reason)> download_failed_cb;
    // the presenter's pointer right for this participant, at each rights message
    boost::function<void(bool granted)> pointer_right_cb;
};

class guest_gui_interface {
public:
    virtual void abort_fetch_file() = 0;
    virtual void end_switchview() = 0;
    virtual void fetch_file(std::uint32_t item_id) = 0;
    // the size the presenter offered a file with; nothing once it is no longer offered
    virtual std::optional<std::uint32_t> offered_file_size(std::uint32_t item_id) const = 0;
    virtual void remove_file(std::uint32_t item_id) = 0;
    virtual void decide_on_switchview(decide_on_switchview_dialog_result::type decision) = 0;
    virtual void set_gui_callbacks(const guest_gui_callbacks& callbacks) = 0;
    virtual void send_mouse_action(const mouse_action& action) = 0;
    virtual void send_keyboard_action(const keyboard_action& action) = 0;
    // the participant's window lost the keyboard: every key and button held for the presenter is
    // let go there
    virtual void release_remote_input() = 0;
    virtual display_gui_interface* get_display_interface() = 0;
    virtual ~guest_gui_interface() = default;
};

} // namespace ds
