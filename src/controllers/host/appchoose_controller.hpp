#pragma once
// The application chooser bound to the host: every choice goes to the host at once, the
// grabber's application reports fill the chooser's list and its switches tick the option boxes.
#include "engine/host/host_gui_interface.hpp"
#include "gui/dialogs/appchoosedialog.hpp"

#include <functional>
#include <memory>

namespace ds {

class appchoose_controller {
public:
    // `host`: the host whose choices the chooser makes, or null once it is gone (a participant's
    // temporary host ends with its switched view): choices then do nothing
    appchoose_controller(std::function<host_gui_interface*()> host, bool offer_new_user_message);
    appchoose_controller(const appchoose_controller&) = delete;
    appchoose_controller& operator=(const appchoose_controller&) = delete;
    ~appchoose_controller();

    // a minimised chooser comes back, then shows
    void show_dialog();
    void hide_dialog();
    void select_all_options();
    // the presenter asks for the control monitor
    void show_control_monitor();

    gui::dialogs::AppChooseDialog& dialog() { return *dialog_; }

private:
    std::function<host_gui_interface*()> host_;
    app_choose_dialog_callbacks callbacks_;
    std::unique_ptr<gui::dialogs::AppChooseDialog> dialog_;
};

} // namespace ds
