/*
 * Shows a small window for the presenter's session and routes the host's reports to it, to the
 * upload controller and to the main controller's switch-view operations. Construction installs the
 * callbacks, shares the screen and shows the window. Ending from the window only clears the flag
 * behind is_running() and hides it; nothing here closes the client. The client must already have
 * an open host, as get_host_interface() throws without one.
 */
#include "controllers/stand_in_controllers.hpp"

#include "connection/connection.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/small_dialogs.hpp"

#include <string>

namespace ds::hc {

namespace {
constexpr COLORREF white = RGB(255, 255, 255);
constexpr int window_width = 300, window_height = 190;

std::wstring session_caption(std::uint32_t session_id) {
    return gui::dialogs::product_caption + L" - Session " + std::to_wstring(session_id);
}
} // namespace

// The presenter's one window while the host main window is not there yet.
class host_main_controller::session_window_type : public gui::dialogs::Dialog {
public:
    // Placed 20 pixels from the right edge: on a screen 1920 wide, x is 1920 - 300 - 20 = 1600.
    session_window_type(std::function<void()> end, std::function<void()> send_file)
        : Dialog(session_caption(connection::instance().get_session_id()), 0, false, nullptr, false, true,
                 GetSystemMetrics(SM_CXSCREEN) - window_width - 20, 20, window_width, window_height),
          end_(std::move(end)),
          text_(font_alignment_h::left, this, L"", 0, font(), white, 30, 100, window_width - 60, 20),
          end_button_(L"Beenden", {30, 140}, gui::controls::Button::bsize::text, this, true),
          send_button_(texts::file_transfer_text(6), {window_width - 140, 140}, gui::controls::Button::bsize::text, this,
                       true) {
        end_button_.set_click_callback([this] { ended(); });
        send_button_.set_click_callback(std::move(send_file));
        set_on_cancel([this] { ended(); });
        set_session(connection::instance().get_session_id());
    }
    void set_session(std::uint32_t id) {
        name(session_caption(id));
        title_label().set_text(session_caption(id));
        text_.set_text(L"Session " + std::to_wstring(id) + L" is running.");
    }
    void on_close() override { ended(); }
    void end_cancel() override { ended(); }

private:
    // The button, the cancel handler, on_close() and end_cancel() all lead here, so the end
    // function must tolerate repeated calls. It is copied first, so the callable stays alive even
    // if the call destroys this window; no member is touched afterwards.
    void ended() {
        set_result(gui::dialogs::result_cancel);
        finish();
        const auto end = end_;
        if (end) end();
    }
    std::function<void()> end_;
    gui::controls::Label text_;
    gui::controls::Button end_button_;
    gui::controls::Button send_button_;
};

host_main_controller::host_main_controller(std::shared_ptr<client> c, switchview_operations switchview)
    : client_(std::move(c)), switchview_(std::move(switchview)) {
    // each runs inside the host's reaction: what fails there that is not the session's is shown
    // by the main loop, and the session goes on
    cc::user_failures& kept = cc::kept_user_failures();
    host_gui_callbacks callbacks;
    // kept is a reference, so this capture binds to the shared failure store, not to a local that
    // ends with the constructor.
    callbacks.session_established = [this, &kept](const std::uint32_t& id, color_depth::type, const std::uint32_t&,
                                                  const std::uint32_t&) { kept.guard([&] { on_session_established(id); }); };
    // An empty operation is skipped; calling an empty std::function would throw inside the host's
    // step.
    callbacks.switch_view_refused = [this](client_type::type who) {
        if (switchview_.do_end_switchview_preliminary) switchview_.do_end_switchview_preliminary(who);
    };
    callbacks.switch_view_active = [this](init_switch_view_action::type action) {
        if (switchview_.do_start_switchview) switchview_.do_start_switchview(action);
    };
    callbacks.switch_view_ended = [this](client_type::type who) {
        if (switchview_.do_end_switchview) switchview_.do_end_switchview(who);
    };
    uploads_ = std::make_unique<upload_dialog_controller>(client_, popups_);
    uploads_->bind(callbacks);
    // Assigned after bind(), so these two handlers are the ones in force whatever it set.
    callbacks.user_joined = [this, &kept](const std::uint32_t& id, const std::wstring& name, const std::uint16_t&) {
        kept.guard([&] { uploads_->add_recipient(id, name); });
    };
    callbacks.user_left = [this, &kept](const std::uint32_t& id) { kept.guard([&] { uploads_->remove_recipient(id); }); };
    client_->get_host_interface().set_gui_callbacks(callbacks);
    // Until the application chooser lets the presenter pick, the whole screen is shared: the
    // desktop and every program's windows (the program's own stay out).
    client_->get_host_interface().share_desktop(true);
    client_->get_host_interface().share_new_apps(true);
    // The end function runs inside the window's own handler, so it may hide the window but not
    // delete it.
    window_ = std::make_unique<session_window_type>(
        [this] {
            running_ = false;
            window_->hide();
        },
        [this] { uploads_->show_window(); });
    window_->show();
}

// The callbacks capture this controller and the host can outlive it, so an empty set replaces them
// before any member goes. An exception leaving a destructor would end the program, hence the
// catch.
host_main_controller::~host_main_controller() {
    try {
        if (client_ && client_->get_host()) client_->get_host_interface().set_gui_callbacks(host_gui_callbacks());
    } catch (...) {
    }
}

gui::dialogs::Dialog* host_main_controller::session_window() { return window_.get(); }

// A report that comes before the window exists is dropped; the window reads the number itself when
// built.
void host_main_controller::on_session_established(std::uint32_t session_id) {
    if (window_) window_->set_session(session_id);
}

} // namespace ds::hc
