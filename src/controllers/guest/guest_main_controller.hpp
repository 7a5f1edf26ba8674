#pragma once
// A participant's session on the screen: the presenter's picture in the display's window with
// the navigation bar, the file window and the prompts of what the presenter sends, the question
// before leaving, the pointer right the presenter grants, and the participant's side of a
// switched view (the control window and the application chooser). On the presenter's side one
// shows a participant's screen while the view is switched.
#include "controllers/controller_base.hpp"
#include "controllers/guest/download_dialog_controller.hpp"
#include "engine/client.hpp"
#include "controllers/host/appchoose_controller.hpp"
#include "gui/dialogs/appchoosedialog.hpp"
#include "gui/dialogs/guest_main_dialog.hpp"
#include "gui/dialogs/guest_window.hpp"

#include <cstdint>
#include <memory>

namespace ds::gc {

class guest_main_controller : public cc::controller_base {
public:
    // throws "load_cursor() failed!" without the drag cursor
    // of the manager's client type: a participant's, or the presenter's switched view
    explicit guest_main_controller(std::shared_ptr<client> c);
    guest_main_controller(std::shared_ptr<client> c, client_type::type type);
    ~guest_main_controller() override;
    guest_main_controller(const guest_main_controller&) = delete;
    guest_main_controller& operator=(const guest_main_controller&) = delete;

    bool is_running() override { return running_; }
    popup_dialogs& get_popups() override { return popups_; }
    // the pop-ups, the control window and the chooser go
    void drop_windows();
    // the session is over: hides the picture, runs the session-closed dialog until it is closed
    void show_session_closed_dialog();
    // the presenter's pointer right: while on, the window's keys and buttons go to the presenter
    void set_remote_input(bool on);

    download_dialog_controller& downloads() { return *items_; }
    gui::dialogs::guest_window& view() { return *view_; }
    gui::dialogs::GuestMainDialog* control_window() { return guest_main_dialog_.get(); }
    gui::dialogs::AppChooseDialog* chooser() { return appchoose_ ? &appchoose_->dialog() : nullptr; }

private:
    void on_switched_view_started(std::uint32_t session_id, bool show_all);
    void on_switched_view_ended();
    void make_chooser();
    // the temporary host of the participant's own switched view, or null once it has ended
    host_gui_interface* own_screen(const char* action);

    std::shared_ptr<client> client_;
    // first: the window side and the items controller keep their dialogs here
    popup_dialogs popups_;
    std::unique_ptr<download_dialog_controller> items_;
    std::unique_ptr<gui::dialogs::guest_window> view_;
    std::unique_ptr<gui::dialogs::GuestMainDialog> guest_main_dialog_;
    // the chooser of the participant's own switched view, filled by its temporary host's grabber
    std::unique_ptr<appchoose_controller> appchoose_;
    bool running_ = true;
    bool reconnect_slot_ = false; // the manager's reconnect start is ours
};

} // namespace ds::gc
