#pragma once
// Stand-in until the host main controller lands: it keeps the presenter's session running and
// ends it when the user asks; the presenter can send a file (no main window, chooser). The main
// controller drives it exactly as it will drive the real one.
#include "controllers/controller_base.hpp"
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
