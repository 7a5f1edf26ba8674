#include "controllers/host/appchoose_controller.hpp"

namespace ds {

namespace {

app_choose_dialog_callbacks bound_to(const std::function<host_gui_interface&()>& host) {
    app_choose_dialog_callbacks c;
    c.share_app = [host](const std::wstring& key, bool on) { host().share_app(key, on); };
    c.share_desktop = [host](bool on) { host().share_desktop(on); };
    c.share_monitor = [host](bool both, bool secondary) { host().share_monitor(both, secondary); };
    c.share_transparent_windows = [host](bool on) { host().share_transparent_windows(on); };
    c.share_own_windows = [host](bool on) { host().share_own_windows(on); };
    c.show_control_monitor = [host](bool on) { host().show_control_monitor(on); };
    c.share_taskbar = [host](bool on) { host().share_taskbar(on); };
    c.share_new_apps = [host](bool on) { host().share_new_apps(on); };
    c.allow_web_guests = [host](bool on) { host().allow_web_guests(on); };
    c.get_app_window_count = [host](const std::wstring& key) { return host().get_app_window_count(key); };
    c.share_winui = [host](bool on) { host().share_winui(on); };
    return c;
}

} // namespace

appchoose_controller::appchoose_controller(std::function<host_gui_interface&()> host, bool offer_new_user_message)
    : host_(std::move(host)), callbacks_(bound_to(host_)),
      dialog_(std::make_unique<gui::dialogs::AppChooseDialog>(callbacks_, offer_new_user_message)) {
    app_list_callbacks lists;
    gui::dialogs::AppChooseDialog* d = dialog_.get();
    lists.app_added = [d](const std::wstring& key, const std::wstring& path, const std::wstring& text, bool checked) {
        d->add_app(key, path, text, checked);
    };
    lists.app_removed = [d](const std::wstring& key) { d->remove_app(key); };
    lists.app_renamed = [d](const std::wstring& key, const std::wstring& text) { d->rename_app(key, text); };
    host_().set_app_list_callbacks(lists);
}

appchoose_controller::~appchoose_controller() {
    // the grabber must not report into a chooser that is gone
    try {
        host_().set_app_list_callbacks(app_list_callbacks());
    } catch (...) {
    }
}

void appchoose_controller::show_dialog() {
    dialog_->show_normal();
    dialog_->show();
}

void appchoose_controller::hide_dialog() { dialog_->hide(); }

void appchoose_controller::select_all_options() { dialog_->select_all_options(); }

void appchoose_controller::show_control_monitor() {
    const auto show = callbacks_.show_control_monitor;
    show(true);
}

} // namespace ds
