#pragma once
// The participant's side of what the presenter sends: the window listing the offered files,
// links and clipboard texts, the fetched file on its way to disk, the prompts for links and
// clipboard texts, and the dialogs of the presenter's switch-view request.
#include "controller_common/download_writer.hpp"
#include "controllers/updown_dialog_controller.hpp"
#include "engine/guest/guest_gui_interface.hpp"
#include "gui/dialogs/dialog.hpp"
#include "gui/dialogs/switch_view.hpp"

#include <functional>
#include <memory>
#include <string>

namespace ds::gc {

class download_dialog_controller : public cc::updown_dialog_controller_base {
public:
    download_dialog_controller(std::shared_ptr<client> c, std::function<void()> leave_full_screen, popup_dialogs& popups,
                               gui::system::path_chooser chooser = gui::system::system_save_chooser());
    ~download_dialog_controller() override;

    // Puts this controller's members into the guest's callbacks: the items, the download, the
    // prompts and the switch-view request. What they raise that is not the session's is kept for
    // the main loop, which shows it; the session goes on.
    void bind(guest_gui_callbacks& callbacks);

    void on_init_filetransfer(std::int64_t file_id, const std::wstring& path) override;
    void on_remove_file(std::uint32_t id) override;
    void on_cancel_filetransfer() override;

    // a block of the file being fetched, on its way to disk
    void on_filetransfer_progress_step(const zbk::raw_vector<unsigned char>& block);
    // the engine passed the file whole: it takes its name on disk
    void on_download_complete();
    // the engine ended the download before the file was whole
    void on_download_failed(const std::wstring& reason);
    void on_mail_offered(ps::mail_type::type kind, std::uint32_t id, const std::wstring& text, std::uint32_t size);
    void on_mail_removed(std::uint32_t id);
    void on_fetch_file_answer(ps::fetch_file_answer::type answer);
    void on_clipboard_received(const std::wstring& text);
    void on_link_received(const std::wstring& link);
    void on_switch_view_request(bool colours_reduced);
    void on_switch_view_withdrawn();
    void prepare_participant_switchview();
    void end_participant_switchview();
    void on_switched_view_ended();

    gui::dialogs::FileDownloadWindow& download_window() { return *window_; }
    bool fetching() const { return writer_ != nullptr; }

private:
    // the file could not be saved: nothing of it stays, the window's transfer ends, the user hears why
    void file_not_saved(const std::wstring& why);
    // the disk did not take the file as it came: the server stops sending it
    void not_written();
    void on_file_received(const std::wstring& path);
    void open_received(const std::wstring& path);
    void take_clipboard_text(const std::wstring& text);
    void notice(const std::wstring& caption, const std::wstring& text, bool closable = true);
    ds::window* display_window();

    std::function<void()> leave_full_screen_;
    popup_dialogs& popups_;
    std::shared_ptr<gui::dialogs::download_callbacks> callbacks_;
    std::shared_ptr<gui::dialogs::FileDownloadWindow> window_;
    std::unique_ptr<cc::download_writer> writer_;
    std::unique_ptr<gui::dialogs::EndSwitchViewDialog> end_switchview_dialog_;
};

} // namespace ds::gc
