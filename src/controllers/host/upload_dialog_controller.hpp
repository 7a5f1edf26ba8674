#pragma once
// The presenter's "Send file" window and what it asks of the host: a chosen file offered to one
// participant or to all, its removal, the transfer's cancel; the host's answers and progress go
// back into the window.
#include "controllers/updown_dialog_controller.hpp"
#include "engine/host/host_gui_interface.hpp"
#include "gui/dialogs/dialog.hpp"

#include <memory>
#include <string>

namespace ds::hc {

class upload_dialog_controller : public cc::updown_dialog_controller_base {
public:
    upload_dialog_controller(std::shared_ptr<client> c, popup_dialogs& popups,
                             gui::system::path_chooser chooser = gui::system::system_open_chooser());

    // Puts this controller's members into the host's callbacks: participants as recipients, the
    // offer's answer, the progress. What they raise that is not the session's is kept for the
    // main loop.
    void bind(host_gui_callbacks& callbacks);

    void on_init_filetransfer(std::int64_t recipient, const std::wstring& path) override;
    void on_remove_file(std::uint32_t id) override;
    void on_cancel_filetransfer() override;

    void add_recipient(std::uint32_t user_id, const std::wstring& name);
    void remove_recipient(std::uint32_t user_id);
    void on_file_send_accepted(std::uint32_t file_id, const std::wstring& path);
    void on_file_send_refused(std::uint8_t answer);
    void on_file_send_failed(const std::wstring& reason);
    void on_file_progress(std::uint32_t bytes);
    void on_file_sent();

    gui::dialogs::FileUploadWindow& upload_window() { return *window_; }

private:
    void error_box(const std::wstring& caption, const std::wstring& text);

    popup_dialogs& popups_;
    std::shared_ptr<gui::dialogs::upload_callbacks> callbacks_;
    std::shared_ptr<gui::dialogs::FileUploadWindow> window_;
};

} // namespace ds::hc
