/*
 * Drives the presenter's windows from the host's reports and turns what the user does in them into
 * host calls. install_callbacks registers the reports; the one for an established session builds
 * the chooser and the main window, so the other handlers test those pointers before use, while the
 * upload controller exists from construction on. In the other direction main_dialog_bundle gives
 * the main window its operations. The registered callbacks capture this, so the destructor
 * withdraws them before it releases the windows.
 */
#include "controllers/host/host_main_controller.hpp"

#include "connection/connection.hpp"
#include "controller_common/session_failures.hpp"
#include "controllers/host/recording_bar.hpp"
#include "foundation/config.hpp"
#include "gui/dialogs/link_dialogs.hpp"

#include <string>

namespace ds::hc {

namespace {

// the sending dialog of that type, run modally from the main window
template <class OutgoingDialog> gui::dialogs::outgoing_dialog_runner outgoing_runner() {
    // The dialog lives only for the length of run(). It names the recipient as a signed number and
    // send takes an unsigned one: -1 passes through as 4294967295, and the cast to int32_t in
    // main_dialog_bundle makes it -1 again.
    return [](std::function<void(std::uint32_t, const std::wstring&)> send, std::uint32_t selected,
              const std::map<std::uint32_t, std::wstring>& users) {
        OutgoingDialog dialog(
            [send](std::int32_t to, const std::wstring& what) { send(static_cast<std::uint32_t>(to), what); }, selected,
            users);
        dialog.run();
    };
}

} // namespace

// The lambda holds a bare pointer, which stays valid because client_ shares ownership for as long
// as this controller lives. The host is fetched at each use instead of being stored.
host_main_controller::host_main_controller(std::shared_ptr<client> c, switchview_operations switchview)
    : host_main_controller(
          c, [raw = c.get()]() -> host_gui_interface& { return raw->get_host_interface(); }, std::move(switchview)) {}

// The null client marks this form: the destructor then skips its get_host() test and goes straight
// to the caller's host.
host_main_controller::host_main_controller(host_gui_interface& host, switchview_operations switchview)
    : host_main_controller(nullptr, [&host]() -> host_gui_interface& { return host; }, std::move(switchview)) {}

// upload_ keeps a reference to popups_, so popups_ must stay declared before it. The callbacks are
// installed in the body, when every member they may touch has been constructed.
host_main_controller::host_main_controller(std::shared_ptr<client> c, std::function<host_gui_interface&()> host,
                                           switchview_operations switchview)
    : client_(std::move(c)), host_(std::move(host)), switchview_(std::move(switchview)),
      recording_bar_(session_recording_bar()), upload_(std::make_unique<upload_dialog_controller>(client_, popups_)) {
    install_callbacks();
}

host_main_controller::~host_main_controller() {
    try {
        // With a client, the host is reached only if get_host() still gives one. The empty bundle
        // removes the callbacks that point into this object.
        if (!client_ || client_->get_host()) host_().set_gui_callbacks(host_gui_callbacks());
    } catch (...) {
    }
    switchview_ = switchview_operations();
    upload_.reset();
    appchoose_.reset();
    // recording_bar_ is left out here on purpose of order: it goes with the members after this
    // body, so the main window's reference to it holds until the window is gone.
    main_dialog_.reset();
    popups_.clear();
}

void host_main_controller::install_callbacks() {
    // each runs inside the host's reaction: what fails there that is not the session's (a
    // duplicate row, say) is shown by the main loop, and the session goes on
    cc::user_failures& kept = cc::kept_user_failures();
    host_gui_callbacks cb;
    // The file reports go into the same bundle, so the single set_gui_callbacks call below
    // registers them with the rest.
    upload_->bind(cb);
    cb.web_guests_changed = [this, &kept](bool allowed) {
        kept.guard([&] {
            if (main_dialog_) main_dialog_->set_web_guests_allowed(allowed);
        });
    };
    cb.user_joined = [this, &kept](const std::uint32_t& id, const std::wstring& name, const std::uint16_t& value) {
        kept.guard([&] {
            upload_->add_recipient(id, name);
            if (main_dialog_) main_dialog_->add_user(id, name, (value & ps::user_joined::web_participant) != 0);
        });
        // a support participant works on the presenter's screen at once
        if (config::instance().get_support_mode()) kept.guard([&] { set_pointer(id, true); });
    };
    cb.user_left = [this, &kept](const std::uint32_t& id) {
        kept.guard([&] {
            if (main_dialog_) main_dialog_->remove_user(id);
        });
        // A guard of its own, so that a failure over the main window's row does not keep the
        // recipient in the upload window.
        kept.guard([&] { upload_->remove_recipient(id); });
        // A leftover id would count as a grant, and the first click on a participant with the same
        // id would withdraw instead of grant.
        pointers_.erase(id);
    };
    cb.user_status_changed = [this, &kept](const std::uint32_t& id, std::uint8_t status) {
        kept.guard([&] {
            if (main_dialog_) main_dialog_->set_user_status(id, status);
        });
    };
    cb.session_established = [this, &kept](const std::uint32_t& id, color_depth::type depth, const std::uint32_t& flags,
                                           const std::uint32_t& max) {
        kept.guard([&] { on_session_established(id, depth, flags, max); });
    };
    cb.switch_view_refused = [this, &kept](client_type::type who) {
        // The switched-view operation runs outside the guard, so what it throws goes on to the
        // host; only showing the window is guarded.
        if (switchview_.do_end_switchview_preliminary) switchview_.do_end_switchview_preliminary(who);
        kept.guard([&] { show_main_dialog(); });
    };
    cb.switch_view_active = [this](init_switch_view_action::type action) {
        if (switchview_.do_start_switchview) switchview_.do_start_switchview(action);
    };
    cb.switch_view_ended = [this, &kept](client_type::type who) {
        if (switchview_.do_end_switchview) switchview_.do_end_switchview(who);
        kept.guard([&] { show_main_dialog(); });
    };
    host_().set_gui_callbacks(cb);
}

void host_main_controller::on_session_established(std::uint32_t session_id, color_depth::type depth,
                                                  std::uint32_t flags, std::uint32_t max_participants) {
    // a reconnect reports it again: the former windows go first
    main_dialog_.reset();
    appchoose_.reset();
    // the option of a message for newcomers is the presenter's only
    const bool presenting = connection::instance().get_client_type() == client_type::host;
    // The lambda copies host_ and so does not depend on this controller's address. It returns the
    // address of a reference, so the chooser's null case does not arise here.
    appchoose_ = std::make_unique<appchoose_controller>([host = host_] { return &host(); }, presenting);
    appchoose_->hide_dialog();
    gui::dialogs::recording_bar_recorder& recorder = recording_bar_ ? *recording_bar_ : gui::dialogs::no_session_recorder();
    main_dialog_ = std::make_unique<gui::dialogs::MainDialog>(
        std::to_wstring(session_id), static_cast<std::int32_t>(depth), flags, max_participants, main_dialog_bundle(), recorder);
    main_dialog_->set_outgoing_dialogs(outgoing_runner<gui::dialogs::OutgoingLinkDialog>(),
                                       outgoing_runner<gui::dialogs::OutgoingClipboardDialog>());
    // In support mode nothing is left to choose: all options are selected and the early return
    // keeps the chooser hidden.
    if (config::instance().get_support_mode()) {
        appchoose_->select_all_options();
        main_dialog_->restrict_for_support_mode();
        main_dialog_->show();
        return;
    }
    main_dialog_->show();
    // In high speed mode the chooser has been made but stays hidden until the main window asks for
    // it through show_app_chooser.
    if (!config::instance().get_high_speed_mode()) appchoose_->show_dialog();
}

main_dialog_callbacks host_main_controller::main_dialog_bundle() {
    main_dialog_callbacks c;
    // Only the flag changes here. is_running() reports it, so the windows are not destroyed from
    // inside their own callback.
    c.end_session = [this] { running_ = false; };
    c.send_link = [this](std::uint32_t to, const std::wstring& link) {
        host_().linkpush(link, static_cast<std::int32_t>(to));
    };
    c.send_clipboard = [this](std::uint32_t to, const std::wstring& text) {
        host_().clipboard(text, static_cast<std::int32_t>(to));
    };
    // The row number is taken as the enumerator's value, row 2 being the depth with value 2, so
    // the window's rows must keep to the enum's values.
    c.color_depth = [this](std::int32_t row) { host_().set_color_depth(static_cast<color_depth::type>(row)); };
    c.open_close = [this](bool open) { host_().open_close(open); };
    c.pause = [this](bool paused) { host_().pause_unpause(paused); };
    c.kick = [this](const std::uint32_t& id) { host_().kick_user(id); };
    // the pointer column flips the participant's grant
    c.allow_mouse = [this](const std::uint32_t& id) { set_pointer(id, pointers_.count(id) == 0); };
    c.start_switchview = [this](const std::uint32_t& id) { start_switchview(id); };
    c.show_app_chooser = [this] {
        if (appchoose_) appchoose_->show_dialog();
    };
    c.hide_app_chooser = [this] {
        if (appchoose_) appchoose_->hide_dialog();
    };
    c.show_control_monitor = [this] {
        if (appchoose_) appchoose_->show_control_monitor();
    };
    c.show_upload = [this] { upload_->show_window(); };
    c.hide_upload = [this] {
        if (upload_->window()) upload_->window()->hide();
    };
    return c;
}

// The presenter's windows are out of the way before the host is asked. A refusal or the end of the
// view brings back the main window alone; the chooser and the upload window stay hidden until
// asked for.
void host_main_controller::start_switchview(std::uint32_t user_id) {
    if (main_dialog_) main_dialog_->hide();
    if (appchoose_) appchoose_->hide_dialog();
    if (upload_->window()) upload_->window()->hide();
    if (switchview_.show_end_switchview_dialog) switchview_.show_end_switchview_dialog();
    host_().start_switchview(user_id);
}

void host_main_controller::set_pointer(std::uint32_t id, bool allowed) {
    // The host goes first: if it throws, pointers_ is unchanged and the next click repeats the
    // same request.
    host_().allow_mouse(id, allowed);
    if (allowed) pointers_.insert(id);
    else pointers_.erase(id);
}

void host_main_controller::show_main_dialog() {
    if (main_dialog_) main_dialog_->show();
}

} // namespace ds::hc
