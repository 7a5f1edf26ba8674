#include "controllers/stand_in_controllers.hpp"

#include "connection/connection.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/small_dialogs.hpp"

#include <string>

namespace ds::gc {

guest_main_controller::guest_main_controller(std::shared_ptr<client> c) : client_(std::move(c)) {
    if (client_ && client_->get_guest()) {
        // no full screen to leave in the stand-in's window
        downloads_ = std::make_unique<download_dialog_controller>(client_, std::function<void()>{}, popups_);
        guest_gui_callbacks callbacks;
        downloads_->bind(callbacks);
        client_->get_guest_interface().set_gui_callbacks(callbacks);
    }
    if (window* w = display_window()) {
        w->set_message_handler(WM_CLOSE, [this](window&, WPARAM, LPARAM) -> message_result {
            ask_to_leave();
            return {0, true};
        });
        w->show();
    }
}

guest_main_controller::~guest_main_controller() {
    popups_.clear();
    try {
        if (downloads_ && client_ && client_->get_guest()) client_->get_guest_interface().set_gui_callbacks(guest_gui_callbacks());
    } catch (...) {
    }
    downloads_.reset();
    // the display outlives this controller when the client is kept: its handler must not call back
    if (window* w = display_window())
        w->set_message_handler(WM_CLOSE, [](window&, WPARAM, LPARAM) -> message_result { return {0, true}; });
}

window* guest_main_controller::display_window() {
    if (!client_ || !client_->get_guest()) return nullptr;
    display_gui_interface* d = client_->get_guest_interface().get_display_interface();
    return d ? d->get_window() : nullptr;
}

void guest_main_controller::ask_to_leave() {
    for (const auto& p : popups_.dialogs())
        if (p->result() == gui::dialogs::result_open && !p->ended()) return; // already asked
    auto box = std::make_unique<gui::dialogs::MessageBoxAdvanced>(
        texts::leave_session_text(1), texts::leave_session_text(0), gui::dialogs::MessageBoxAdvanced::yes_no, false,
        false, std::function<void()>{}, [this] {
            running_ = false;
            if (window* w = display_window()) w->hide();
        });
    box->show();
    popups_.add(std::move(box));
}

void guest_main_controller::drop_windows() { popups_.clear(); }

void guest_main_controller::show_session_closed_dialog() {
    if (window* w = display_window()) w->hide();
    popups_.clear();
    running_ = false;
    const auto texts = connection::instance().get_customization_texts();
    gui::dialogs::CloseSessionDialog closed(texts ? *texts : customization_texts{}, connection::instance().get_logo());
    closed.run();
}

} // namespace ds::gc
