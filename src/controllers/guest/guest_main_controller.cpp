#include "controllers/guest/guest_main_controller.hpp"

#include "connection/connection.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/logging.hpp"
#include "gui/dialogs/small_dialogs.hpp"

#include <iostream>
#include <string>

namespace ds::gc {

namespace {

display_gui_interface& display_of(client& c) {
    display_gui_interface* d = c.get_guest_interface().get_display_interface();
    if (!d) throw ds::exception(L"guest_main_controller: the guest has no display!");
    return *d;
}

UINT link_lost_message() {
    static const UINT m = RegisterWindowMessageW(L"Zentrova session link lost");
    return m;
}

} // namespace

guest_main_controller::guest_main_controller(std::shared_ptr<client> c)
    : guest_main_controller(std::move(c), connection::instance().get_client_type()) {}

guest_main_controller::guest_main_controller(std::shared_ptr<client> c, client_type::type type) : client_(std::move(c)) {
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "CTOR: guest_main_controller\n";
    if (!client_ || !client_->get_guest()) throw ds::exception(L"guest_main_controller: the client has no guest!");
    // Each window made here takes the activation, hidden as most of them are: the one the user
    // sees (the receiving dialog while the picture is awaited) gets the keyboard back at the end.
    const HWND active_before = GetActiveWindow();
    items_ = std::make_unique<download_dialog_controller>(
        client_, [this] { if (view_) view_->leave_full_screen(); }, popups_);
    gui::dialogs::guest_window_callbacks window_callbacks;
    window_callbacks.show_files = [this] { items_->show_window(); };
    window_callbacks.leave = [this] { running_ = false; };
    window_callbacks.send_mouse_action = [this](const mouse_action& a) { client_->get_guest_interface().send_mouse_action(a); };
    window_callbacks.send_keyboard_action = [this](const keyboard_action& a) {
        client_->get_guest_interface().send_keyboard_action(a);
    };
    // also as the session ends, when the client may have closed its guest already
    window_callbacks.release_remote_input = [this] {
        if (client_->get_guest()) client_->get_guest_interface().release_remote_input();
    };
    view_ = std::make_unique<gui::dialogs::guest_window>(display_of(*client_), type, std::move(window_callbacks), popups_);

    // each runs inside the guest machine: what fails there that is not the session's is shown by
    // the main loop, and the session goes on
    cc::user_failures& kept = cc::kept_user_failures();
    guest_gui_callbacks callbacks;
    items_->bind(callbacks);
    callbacks.switched_view_started_cb = [this, &kept](const std::uint32_t& id, bool show_all) {
        kept.guard([&] { on_switched_view_started(id, show_all); });
    };
    callbacks.switched_view_ended_cb = [this, &kept] { kept.guard([&] { on_switched_view_ended(); }); };
    callbacks.pointer_right_cb = [this, &kept](bool granted) { kept.guard([&] { set_remote_input(granted); }); };
    client_->get_guest_interface().set_gui_callbacks(callbacks);
    if (type == client_type::guest) {
        // input has nowhere to go while the link is down: the right is off until the engine
        // reports it again on the new link. The link may notice its loss on the keepalive
        // thread, so the news comes to the window through its queue.
        window& w = view_->display_window();
        w.set_message_handler(link_lost_message(), [this](window&, WPARAM, LPARAM) -> message_result {
            set_remote_input(false);
            return {0, true};
        });
        const HWND target = w.hwnd();
        connection::instance().set_sessiond_reconnect_start_cb([target] { PostMessageW(target, link_lost_message(), 0, 0); });
        reconnect_slot_ = true;
    }
    // the display shows the window when the picture may be drawn; until then its notice waits
    if (active_before && GetActiveWindow() != active_before && IsWindowVisible(active_before))
        SetActiveWindow(active_before);
}

guest_main_controller::~guest_main_controller() {
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "DTOR: guest_main_controller\n";
    try {
        if (client_ && client_->get_guest()) client_->get_guest_interface().set_gui_callbacks(guest_gui_callbacks());
    } catch (...) {
    }
    if (reconnect_slot_) connection::instance().set_sessiond_reconnect_start_cb(boost::function<void()>());
    appchoose_.reset();
    guest_main_dialog_.reset();
    popups_.clear();
    window* display = view_ ? &view_->display_window() : nullptr;
    view_.reset();
    items_.reset();
    // the display outlives this controller when the client is kept: a close must not destroy it
    if (display && window::alive(display)) {
        display->set_message_handler(WM_CLOSE, [](window&, WPARAM, LPARAM) -> message_result { return {0, true}; });
        if (reconnect_slot_) display->remove_message_handler(link_lost_message());
    }
}

void guest_main_controller::set_remote_input(bool on) {
    if (view_->remote_input() == on) return;
    view_->set_remote_input(on);
}

void guest_main_controller::on_switched_view_started(std::uint32_t session_id, bool show_all) {
    std::wcout << L"SHOW_ALL_APPS: " << (show_all ? 1 : 0) << L"\n";
    // the participant's own screen is shown now: no input of theirs goes to the presenter
    set_remote_input(false);
    items_->prepare_participant_switchview();
    guest_main_dialog_callbacks cb;
    cc::user_failures& kept = cc::kept_user_failures();
    cb.end_switchview = [this, &kept] { kept.guard([&] { items_->end_participant_switchview(); }); };
    cb.color_depth_chosen = [this, &kept](color_depth::type depth) {
        kept.guard([&] {
            if (host_gui_interface* h = own_screen("color depth")) h->set_color_depth(depth);
        });
    };
    cb.pause_unpause = [this, &kept](bool pause) {
        kept.guard([&] {
            if (host_gui_interface* h = own_screen("pause")) h->pause_unpause(pause);
        });
    };
    cb.end = [this, &kept](client_type::type) { kept.guard([&] { items_->end_participant_switchview(); }); };
    cb.choose_applications = [this] { if (appchoose_) appchoose_->show_dialog(); };
    cb.hidden = [this] { if (appchoose_) appchoose_->hide_dialog(); };
    guest_main_dialog_.reset();
    guest_main_dialog_ = std::make_unique<gui::dialogs::GuestMainDialog>(std::to_wstring(session_id), std::move(cb));
    guest_main_dialog_->show();
    make_chooser();
    if (show_all) appchoose_->select_all_options();
    else appchoose_->show_dialog();
}

void guest_main_controller::make_chooser() {
    appchoose_.reset();
    // bound to the participant's temporary host; a participant offers no new participants
    appchoose_ = std::make_unique<appchoose_controller>(
        [this]() -> host_gui_interface* { return client_->get_host() ? &client_->get_host_interface() : nullptr; }, false);
}

host_gui_interface* guest_main_controller::own_screen(const char* action) {
    // a click on the control window may still be on its way when the presenter ends the view
    if (client_->get_host()) return &client_->get_host_interface();
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "the switched view has ended: no " << action << "\n";
    return nullptr;
}

void guest_main_controller::on_switched_view_ended() {
    items_->on_switched_view_ended();
    if (guest_main_dialog_) guest_main_dialog_->hide();
    if (appchoose_) appchoose_->hide_dialog();
}

void guest_main_controller::drop_windows() {
    popups_.clear();
    guest_main_dialog_.reset();
    appchoose_.reset();
}

void guest_main_controller::show_session_closed_dialog() {
    set_remote_input(false);
    view_->display_window().hide();
    popups_.clear();
    running_ = false;
    const auto texts = connection::instance().get_customization_texts();
    gui::dialogs::CloseSessionDialog closed(texts ? *texts : customization_texts{}, connection::instance().get_logo());
    closed.run();
}

} // namespace ds::gc
