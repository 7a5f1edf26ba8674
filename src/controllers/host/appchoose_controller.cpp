/*
 * Ties the chooser's controls to a host that is looked up afresh for every choice, and the host's
 * application reports to the chooser's rows. The constructor makes the callbacks, then the dialog
 * from them, then ticks the boxes from the grabber's present switches and registers the list
 * reports. The destructor takes those reports back first, because they hold a bare pointer to the
 * dialog. When the lookup gives null, a choice is dropped and a window count is 0.
 */
#include "controllers/host/appchoose_controller.hpp"

namespace ds {

namespace {

app_choose_dialog_callbacks bound_to(const std::function<host_gui_interface*()>& host) {
    // each choice goes to the host while there is one
    const auto to_host = [host](auto member) {
        return [host, member](const auto&... args) {
            if (host_gui_interface* h = host()) (h->*member)(args...);
        };
    };
    // share_switches() is reached through the host on each call, so no reference to it is held
    // after the host has ended.
    const auto to_switches = [host](auto member) {
        return [host, member](const auto&... args) {
            if (host_gui_interface* h = host()) (h->share_switches().*member)(args...);
        };
    };
    app_choose_dialog_callbacks c;
    c.share_app = to_switches(&grabber_gui_interface::share_app);
    c.share_desktop = to_switches(&grabber_gui_interface::share_desktop);
    c.share_monitor = to_switches(&grabber_gui_interface::share_monitor);
    c.share_transparent_windows = to_switches(&grabber_gui_interface::share_transparent_windows);
    c.share_own_windows = to_switches(&grabber_gui_interface::share_own_windows);
    c.show_control_monitor = to_switches(&grabber_gui_interface::show_control_monitor);
    c.share_taskbar = to_switches(&grabber_gui_interface::share_taskbar);
    c.share_new_apps = to_switches(&grabber_gui_interface::share_new_apps);
    c.allow_web_guests = to_host(&host_gui_interface::allow_web_guests);
    c.get_app_window_count = [host](const std::wstring& key) -> std::uint32_t {
        host_gui_interface* h = host();
        return h ? h->get_app_window_count(key) : 0;
    };
    c.share_winui = to_host(&host_gui_interface::share_winui);
    c.refresh_app_list = to_host(&host_gui_interface::refresh_app_list);
    return c;
}

} // namespace

// The members are initialised in the header's order, each from the one before: host_, then
// callbacks_, then dialog_. Reordering the declarations would hand bound_to or the dialog an
// object not yet constructed.
appchoose_controller::appchoose_controller(std::function<host_gui_interface*()> host, bool offer_new_user_message)
    : host_(std::move(host)), callbacks_(bound_to(host_)),
      dialog_(std::make_unique<gui::dialogs::AppChooseDialog>(callbacks_, offer_new_user_message)) {
    app_list_callbacks lists;
    gui::dialogs::AppChooseDialog* d = dialog_.get();
    lists.app_added = [d](const std::wstring& key, const std::wstring& path, const std::wstring& text, bool checked) {
        d->add_app(key, path, text, checked);
    };
    lists.app_removed = [d](const std::wstring& key) { d->remove_app(key); };
    lists.app_renamed = [d](const std::wstring& key, const std::wstring& text) { d->rename_app(key, text); };
    if (host_gui_interface* h = host_()) {
        // a reconnect makes the chooser anew: its boxes show what the grabber still shares, as
        // its rows show the applications with their ticks
        d->show_switches(h->share_switches().switches());
        h->set_app_list_callbacks(lists);
    }
}

appchoose_controller::~appchoose_controller() {
    // the grabber must not report into a chooser that is gone
    try {
        // Empty callbacks replace the registered ones while dialog_ still exists, as members go
        // only after this body. Nothing may be thrown out of a destructor, hence the catch.
        if (host_gui_interface* h = host_()) h->set_app_list_callbacks(app_list_callbacks());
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
    // The local copy keeps the function alive through the call, even if the call leads to this
    // controller's destruction.
    const auto show = callbacks_.show_control_monitor;
    show(true);
}

} // namespace ds
