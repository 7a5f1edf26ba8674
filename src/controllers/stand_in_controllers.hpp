#pragma once
// Stand-in until the guest main controller lands: it keeps the session running and ends it when
// the user asks; the participant gets what is sent (no navigation). The main controller drives it
// exactly as it will drive the real one.
#include "controllers/controller_base.hpp"
#include "controllers/guest/download_dialog_controller.hpp"
#include "engine/client.hpp"
#include "gui/dialogs/dialog.hpp"

#include <functional>
#include <memory>

namespace ds::gc {

// Stand-in until the guest main controller lands: the presenter's picture in the display's
// window; closing that window asks whether to leave, Yes ends the session. What the presenter
// sends (files, links, clipboard texts) and its switch-view requests reach the participant.
class guest_main_controller : public cc::controller_base {
public:
    explicit guest_main_controller(std::shared_ptr<client> c);
    ~guest_main_controller() override;

    bool is_running() override { return running_; }
    popup_dialogs& get_popups() override { return popups_; }
    download_dialog_controller& downloads() { return *downloads_; }
    // the pop-ups, the control window and the chooser go (the stand-in has only pop-ups)
    void drop_windows();
    // the session is over: hides the picture, runs the session-closed dialog until it is closed
    void show_session_closed_dialog();

private:
    window* display_window();
    void ask_to_leave();

    std::shared_ptr<client> client_;
    popup_dialogs popups_;
    // stand-in binding until the guest main controller and its navigation own it
    std::unique_ptr<download_dialog_controller> downloads_;
    bool running_ = true;
};

} // namespace ds::gc
