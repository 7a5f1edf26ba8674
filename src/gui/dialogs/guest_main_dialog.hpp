#pragma once
// GuestMainDialog: the control window of a participant whose own screen the others see during a
// switched view: the application choice, the colour depth, pausing, the end of the switched view
// and the session number.
#include "gui/controls/button.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"
#include "protocol/color_depth.hpp"
#include "protocol/session_messages.hpp"

#include <functional>
#include <string>

namespace ds {

// what the control window asks of its controller, in this order
struct guest_main_dialog_callbacks {
    std::function<void()> end_switchview; // not used by the window
    std::function<void(color_depth::type)> color_depth_chosen;
    std::function<void(bool pause)> pause_unpause;
    std::function<void(client_type::type)> end; // the participant confirmed the end
    std::function<void()> choose_applications;
    std::function<void()> hidden;
};

} // namespace ds

namespace ds::gui::dialogs {

class GuestMainDialog : public Dialog {
public:
    GuestMainDialog(const std::wstring& session_number, guest_main_dialog_callbacks callbacks);
    ~GuestMainDialog() override;

    void hide() override;
    message_result on_command(WPARAM wparam, LPARAM lparam) override;

    bool paused() const { return paused_; }
    popup_dialogs& popups() { return popups_; }
    controls::Button& unpin_button() { return unpin_; }
    controls::Button& pin_button() { return pin_; }
    controls::Button& applications_button() { return applications_; }
    controls::ComboBox& color_depth_box() { return depth_; }
    controls::Button& end_button() { return end_; }
    controls::Button& pause_button() { return pause_; }
    controls::Label& session_label() { return session_; }

private:
    // asks first; Yes closes the window and ends the switched view
    void confirm_end();
    void toggle_pause();
    void pin(bool on);

    guest_main_dialog_callbacks callbacks_;
    bool paused_ = false;
    controls::Button unpin_;
    controls::Button pin_;
    controls::Button applications_;
    controls::ComboBox depth_;
    controls::Button end_;
    controls::Button pause_;
    controls::Label session_;
    popup_dialogs popups_;
};

} // namespace ds::gui::dialogs
