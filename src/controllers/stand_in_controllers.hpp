#pragma once
// Stand-ins until the host main controller and the guest main controller land: each keeps its
// session running and ends it when the user asks; the presenter can send a file and the
// participant gets what is sent (no main window, chooser, navigation). The main controller drives
// them exactly as it will drive the real ones.
#include "controllers/controller_base.hpp"
#include "controllers/guest/download_dialog_controller.hpp"
#include "controllers/host/upload_dialog_controller.hpp"
#include "controllers/switchview_operations.hpp"
#include "engine/client.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

#include <functional>
#include <memory>

namespace ds::hc {

// Stand-in until the host main controller lands: a small window with the session's number, an
// "end the session" button and one that opens the "Send file" window; the host's switch-view
// reports reach the main controller.
class host_main_controller : public cc::controller_base {
public:
    host_main_controller(std::shared_ptr<client> c, switchview_operations switchview);
    ~host_main_controller() override;

    bool is_running() override { return running_; }
    popup_dialogs& get_popups() override { return popups_; }
    gui::dialogs::Dialog* session_window();
    upload_dialog_controller& uploads() { return *uploads_; }

private:
    class session_window_type;
    void on_session_established(std::uint32_t session_id);

    std::shared_ptr<client> client_;
    switchview_operations switchview_;
    popup_dialogs popups_;
    // stand-in binding until the host main window opens the "Send file" window
    std::unique_ptr<upload_dialog_controller> uploads_;
    std::unique_ptr<session_window_type> window_;
    bool running_ = true;
};

} // namespace ds::hc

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
