#pragma once
// ProxyDialog: the HTTP proxy the connections run through (address, port and, when required,
// user name and password), shown from the stored settings or read from the system, checked and
// stored in the settings file.
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/edit.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

namespace ds::gui::dialogs {

class ProxyDialog : public Dialog {
public:
    ProxyDialog();

    void load_proxy_conf_from_config();
    void cmdProxyAuslesen(); // reads the system's proxy
    void end_ok() override;
    void end_cancel() override;

    controls::Edit& address_field() { return address_; }
    controls::Edit& port_field() { return port_; }
    controls::Edit& user_field() { return user_; }
    controls::Edit& password_field() { return password_; }
    controls::CheckBox& credentials_box() { return credentials_; }
    controls::Button& read_button() { return read_; }
    controls::Button& ok_button() { return ok_; }
    controls::Button& cancel_button() { return cancel_; }

private:
    void credentials_changed(bool checked);
    void not_found_notice();

    controls::Label explanation_;
    controls::Label address_label_;
    controls::Edit address_;
    controls::Label port_label_;
    controls::Edit port_;
    controls::CheckBox credentials_;
    controls::Label user_label_;
    controls::Edit user_;
    controls::Label password_label_;
    controls::Edit password_;
    controls::Button read_;
    controls::Button ok_;
    controls::Button cancel_;
};

} // namespace ds::gui::dialogs
