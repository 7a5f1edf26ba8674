#pragma once
// MainDialog: the presenter's window for the whole of a hosted session. The participant list with
// its kick and pointer columns, the colour depth, the recording bar and the session's switches;
// every action goes out through the controller's bundle, which feeds participant changes back.
#include "gui/controls/button.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/controls/list_view.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/host_callbacks.hpp"
#include "gui/dialogs/small_dialogs.hpp"
#include "gui/dialogs/tooltip.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ds::gui::dialogs {

// The colour-depth box of the presenter's main window and of a participant's control window:
// made with this style it draws its rows in columns (the box shortens a name where it must)
constexpr DWORD colour_depth_box_style = CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS;
// its five rows, in colour-depth order; the open list shows them whole
void add_colour_depth_rows(controls::ComboBox& box);

// What the recording bar asks of the session recorder (the host's controller binds it).
class recording_bar_recorder {
public:
    virtual bool is_recording() const = 0;
    virtual bool was_started() const = 0; // since the last reset
    virtual bool is_saved() const = 0;
    virtual bool should_ask_for_microphone() const = 0;
    virtual void start_recording() = 0;
    virtual void pause_recording() = 0;
    virtual void reset() = 0;
    virtual void disable_audio() = 0;
    // whether what it records (or would record at the next start) has sound: false without a
    // microphone, or once the user chose the screen only
    virtual bool records_sound() const = 0;
    // true when the duration to show changed since it was last asked
    virtual bool update_duration() = 0;
    virtual std::uint64_t shown_duration() const = 0; // ms
    // asks for a destination and saves there; false when nothing was saved
    virtual bool save_as(window& owner) = 0;
    virtual ~recording_bar_recorder() = default;
};

// What the bar records with when there is no session recorder: never recording, and starting fails.
recording_bar_recorder& no_session_recorder();

// The outgoing link or clipboard dialog, run modally: the send function, the selected user id and
// the participants by id. The host's controller binds the link and clipboard dialogs here.
using outgoing_dialog_runner = std::function<void(std::function<void(std::uint32_t, const std::wstring&)>, std::uint32_t,
                                                  const std::map<std::uint32_t, std::wstring>&)>;

class MainDialog : public Dialog {
public:
    enum user_status : std::int32_t { green = 0, yellow = 1, red = 2 };
    // the row's own image
    enum row_image : int { normal_image = 0, trouble_image = 1, lost_image = 2, web_image = 3 };
    enum sub_image : int { kick_image = 4, kicked_image = 5, no_pointer_image = 6, pointer_image = 7 };
    enum feature : std::uint32_t {
        file_feature = 1, link_feature = 2, switch_view_feature = 4, clipboard_feature = 8, pointer_feature = 16
    };

    MainDialog(const std::wstring& session_number, std::int32_t color_depth, std::uint32_t flags,
               std::uint32_t max_participants, main_dialog_callbacks callbacks,
               recording_bar_recorder& recorder = no_session_recorder());
    ~MainDialog() override;

    // throws "Duplicate user inserted in MainDialog!"
    void add_user(std::uint32_t id, const std::wstring& name, bool web);
    void remove_user(std::uint32_t id);
    void set_user_status(std::uint32_t id, std::int32_t status);
    void set_web_guests_allowed(bool allowed);
    void restrict_for_support_mode();
    std::uint32_t selected_user_id();
    bool is_web_user(std::uint32_t id) const; // throws "User not found in MainDialog!"

    void set_outgoing_dialogs(outgoing_dialog_runner link, outgoing_dialog_runner clipboard) {
        link_dialog_ = std::move(link);
        clipboard_dialog_ = std::move(clipboard);
    }

    void hide() override;
    void on_close() override;
    message_result on_command(WPARAM wparam, LPARAM lparam) override;

    int participant_count() const { return count_; }
    recording_bar_recorder& recorder() { return recorder_; }
    bool closing() const { return closing_; }
    std::uint32_t timer_id() const { return timer_.id(); }
    popup_dialogs& popups() { return popups_; }
    UserJoinedLeftDialog& joined_dialog() { return joined_; }
    controls::Button& unpin_button() { return unpin_; }
    controls::Button& pin_button() { return pin_; }
    controls::Label& web_off_caption() { return web_off_caption_; }
    controls::Label& web_off_value() { return web_off_value_; }
    controls::Label& web_on_caption() { return web_on_caption_; }
    controls::Label& web_on_value() { return web_on_value_; }
    controls::Label& recording_time() { return recording_time_; }
    controls::Button& record_button() { return record_; }
    controls::Button& pause_recording_button() { return pause_recording_; }
    controls::Button& save_button() { return save_; }
    controls::Button& applications_button() { return applications_; }
    controls::ComboBox& color_box() { return color_; }
    controls::Button& clipboard_button() { return clipboard_; }
    controls::Button& file_button() { return file_; }
    controls::Button& link_button() { return link_; }
    controls::Button& switch_view_button() { return switch_view_; }
    controls::Button& lock_button() { return lock_; }
    controls::Button& pause_button() { return pause_; }
    controls::Label& list_caption() { return list_caption_; }
    controls::ListView& participants() { return list_; }
    controls::Label& session_label() { return session_; }
    controls::Label& bare_session_label() { return bare_session_; }
    tooltip& list_tooltip() { return list_tip_; }
    tooltip& record_tooltip() { return record_tip_; }
    tooltip& pause_recording_tooltip() { return pause_recording_tip_; }
    tooltip& save_tooltip() { return save_tip_; }

private:
    void quit();
    void recording_clicked();
    bool start_recording();
    bool pause_recording();
    void save_recording();
    void show_recording_buttons(bool recording);
    void on_timer();
    void update_caption();
    void on_list_click(const NMHDR* header);
    void run_outgoing(bool& open, const outgoing_dialog_runner& runner,
                      const std::function<void(std::uint32_t, const std::wstring&)>& send);
    void start_switch_view();
    void lock_clicked();
    void pause_clicked();
    void set_topmost(bool on);

    main_dialog_callbacks callbacks_;
    recording_bar_recorder& recorder_;
    std::uint32_t flags_;
    std::uint32_t max_;
    bool closing_ = false;
    bool link_open_ = false;
    bool clipboard_open_ = false;
    bool locked_ = false;
    bool paused_ = false;
    bool restricted_ = false;
    int count_ = 0;
    std::map<std::uint32_t, std::wstring> names_;
    std::map<std::uint32_t, int> web_flags_;
    outgoing_dialog_runner link_dialog_;
    outgoing_dialog_runner clipboard_dialog_;
    UserJoinedLeftDialog joined_;
    popup_dialogs popups_;

    controls::Button unpin_;
    controls::Button pin_;
    controls::Label web_off_caption_;
    controls::Label web_off_value_;
    controls::Label web_on_caption_;
    controls::Label web_on_value_;
    controls::Label recording_time_;
    controls::Button record_;
    controls::Button pause_recording_;
    controls::Button save_;
    controls::Button applications_;
    controls::ComboBox color_;
    controls::Button clipboard_;
    controls::Button file_;
    controls::Button link_;
    controls::Button switch_view_;
    controls::Button lock_;
    controls::Button pause_;
    controls::Label list_caption_;
    controls::ListView list_;
    controls::Label session_;
    controls::Label bare_session_;
    window_timer timer_;
    // last: they hold on to their controls
    tooltip record_tip_;
    tooltip pause_recording_tip_;
    tooltip save_tip_;
    tooltip list_tip_; // only while somebody is in the list
};

} // namespace ds::gui::dialogs
