#pragma once
// AppChooseDialog: where the presenter decides what the participants see. The running
// applications with a check box each, and the options for the desktop, the task bar, new,
// transparent and own windows, the start screen and the monitor. Every choice goes out at once.
#include "foundation/share_switches.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/controls/list_view.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/host_callbacks.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace ds::gui::dialogs {

class AppChooseDialog : public Dialog {
public:
    // `system_version`: the Windows version as windows_version() tells it (the layout and the
    // options depend on it); `monitors`: how many monitors the layout counts
    AppChooseDialog(app_choose_dialog_callbacks callbacks, bool offer_new_user_message, unsigned system_version,
                    int monitors);
    AppChooseDialog(app_choose_dialog_callbacks callbacks, bool offer_new_user_message);

    void add_app(const std::wstring& key, const std::wstring& executable, const std::wstring& text, bool checked);
    void rename_app(const std::wstring& key, const std::wstring& text);
    void remove_app(const std::wstring& key);
    // the boxes and the monitor choice show what the grabber shares (it keeps its switches over
    // a reconnect, the chooser is made anew); told, not chosen: nothing goes out
    void show_switches(const grab::share_switches& shared);
    void select_all_options();

    // the list shows what runs now, and follows it while the dialog shows (a new application
    // appears before anybody asked for a picture)
    static constexpr std::uint32_t refresh_ms = 1000;
    void show() override;
    void hide() override;
    void on_close() override;
    message_result on_command(WPARAM wparam, LPARAM lparam) override;

    controls::ListView& applications() { return list_; }
    controls::Button& share_everything_button() { return everything_; }
    controls::Button& share_nothing_button() { return nothing_; }
    controls::Button& control_display_button() { return control_display_; }
    controls::CheckBox& desktop_box() { return desktop_; }
    controls::CheckBox& taskbar_box() { return taskbar_; }
    controls::CheckBox& new_apps_box() { return new_apps_; }
    controls::CheckBox& transparent_box() { return transparent_; }
    controls::CheckBox& own_windows_box() { return own_windows_; }
    controls::CheckBox& web_login_box() { return web_login_; }
    controls::CheckBox& new_user_message_box() { return new_user_message_; }
    controls::CheckBox& start_screen_box() { return start_screen_; }
    controls::Label& warning_caption() { return warning_caption_; }
    controls::Label& warning_text() { return warning_text_; }
    controls::Label& monitor_caption() { return monitor_caption_; }
    controls::ComboBox& monitor_box() { return monitor_; }
    controls::Button& ok_button() { return ok_; }
    bool shares_new_apps() const { return new_apps_chosen_; }

private:
    void on_checkbox_changed(int row, bool checked);
    void close_dialog();
    void share_everything();

    app_choose_dialog_callbacks callbacks_;
    std::map<std::wstring, std::uint32_t> rows_;
    std::uint32_t next_row_id_ = 0;
    bool bulk_ = false;
    bool adding_ = false; // a change the program made itself, not the presenter
    bool new_apps_chosen_ = false;
    int d1_, d2_;
    std::unique_ptr<window_timer> refresh_timer_;

    controls::Label hint_;
    controls::ListView list_;
    controls::Button everything_;
    controls::Button nothing_;
    controls::Button control_display_;
    controls::CheckBox desktop_;
    controls::CheckBox taskbar_;
    controls::CheckBox new_apps_;
    controls::CheckBox transparent_;
    controls::CheckBox own_windows_;
    controls::CheckBox web_login_;
    controls::CheckBox new_user_message_;
    controls::CheckBox start_screen_;
    controls::Label warning_caption_;
    controls::Label warning_text_;
    controls::Label monitor_caption_;
    controls::ComboBox monitor_;
    controls::Button ok_;
};

} // namespace ds::gui::dialogs
