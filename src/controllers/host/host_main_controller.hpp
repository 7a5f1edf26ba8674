#pragma once
// The presenter's session: binds the host's reports to the main window, the application chooser
// and the upload window, and gives those windows the host's operations.
#include "controllers/controller_base.hpp"
#include "controllers/host/appchoose_controller.hpp"
#include "controllers/host/upload_dialog_controller.hpp"
#include "controllers/switchview_operations.hpp"
#include "engine/client.hpp"
#include "gui/dialogs/main_dialog.hpp"

#include <functional>
#include <memory>
#include <set>

namespace ds::hc {

class host_main_controller : public cc::controller_base {
public:
    host_main_controller(std::shared_ptr<client> c, switchview_operations switchview);
    // the windows against a host of the caller's (it outlives the controller); no file is sent
    host_main_controller(host_gui_interface& host, switchview_operations switchview);
    ~host_main_controller() override;

    bool is_running() override { return running_; }
    popup_dialogs& get_popups() override { return popups_; }

    // none until the session is established
    gui::dialogs::MainDialog* main_dialog() const { return main_dialog_.get(); }
    appchoose_controller* appchoose() const { return appchoose_.get(); }
    upload_dialog_controller& uploads() { return *upload_; }
    // what the main window gets to call
    main_dialog_callbacks main_dialog_bundle();

private:
    host_main_controller(std::shared_ptr<client> c, std::function<host_gui_interface&()> host,
                         switchview_operations switchview);
    void install_callbacks();
    void on_session_established(std::uint32_t session_id, color_depth::type depth, std::uint32_t flags,
                                std::uint32_t max_participants);
    void start_switchview(std::uint32_t user_id);
    void show_main_dialog();
    void set_pointer(std::uint32_t id, bool allowed);

    std::shared_ptr<client> client_;
    std::function<host_gui_interface&()> host_;
    switchview_operations switchview_;
    popup_dialogs popups_;
    // before the main window, which holds on to it
    std::unique_ptr<gui::dialogs::recording_bar_recorder> recording_bar_;
    std::unique_ptr<upload_dialog_controller> upload_;
    std::unique_ptr<appchoose_controller> appchoose_;
    std::unique_ptr<gui::dialogs::MainDialog> main_dialog_;
    // who holds the pointer: the host takes a grant or a withdrawal, the window a flip
    std::set<std::uint32_t> pointers_;
    bool running_ = true;
};

} // namespace ds::hc
