#pragma once
// LoginDialog: start a session as presenter or join one as participant, with name, session
// number and password. Only shown, never run: the connect and cancel handlers carry on.
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/edit.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace ds::gui::dialogs {

// the caption of the program's main windows
inline const std::wstring product_caption = L"Zentrova 3.4.6";

class LoginDialog : public Dialog {
public:
    using connect_host_fn = std::function<void(const std::wstring& name, const std::wstring& password)>;
    using connect_guest_fn =
        std::function<void(const std::wstring& name, std::int32_t session_number, const std::wstring& password)>;

    static constexpr int width = 418;
    static constexpr int height = 445;

    LoginDialog(connect_host_fn connect_host, connect_guest_fn connect_guest, std::function<void()> cancel);
    ~LoginDialog() override;

    void hide() override;
    void on_close() override;
    void end_cancel() override;

    void setup_support_mode();
    void setup_autostart_mode();
    // the connect button: validates, then hands the values on
    void cmdConnect();

    bool host_mode() const { return host_mode_; }
    controls::ComboBox& mode_box() { return mode_; }
    controls::Edit& session_field() { return session_; }
    controls::Edit& name_field() { return name_; }
    controls::Edit& password_field() { return password_; }
    controls::CheckBox& high_speed_box() { return high_speed_; }
    controls::Button& connect_button() { return connect_; }
    controls::Label& hint_label() { return hint_; }

private:
    void apply_mode(int item);
    bool validate();
    void refuse(const std::wstring& caption, const std::wstring& text);
    void cancelled();
    // an automatic mode's values: none of them the user's to change
    void fix_values();

    connect_host_fn connect_host_;
    connect_guest_fn connect_guest_;
    std::function<void()> cancel_;
    bool host_mode_ = false;
    bool automatic_ = false; // support or autostart mode

    controls::Label heading_;
    controls::ComboBox mode_;
    controls::Label hint_;
    controls::Label session_label_;
    controls::Edit session_;
    controls::Label name_label_;
    controls::Edit name_;
    controls::Label password_label_;
    controls::Edit password_;
    controls::CheckBox high_speed_;
    controls::Button connect_;
    controls::Button cancel_button_;
};

} // namespace ds::gui::dialogs
