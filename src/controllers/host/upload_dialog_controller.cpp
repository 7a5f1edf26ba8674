/*
 * Carries file sending between the upload window and the host. The window's callbacks lead to the
 * host's send, remove and cancel calls, and the reports that bind puts into the host's bundle come
 * back to add the offered file, step the progress or finish the transfer. A refusal or failure
 * also opens a message box, which the shared popups_ keeps alive.
 */
#include "controllers/host/upload_dialog_controller.hpp"

#include "controller_common/session_failures.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"

#include <filesystem>
#include <fstream>

namespace ds::hc {

namespace {
using gui::dialogs::MessageBoxAdvanced;
} // namespace

upload_dialog_controller::upload_dialog_controller(std::shared_ptr<client> c, popup_dialogs& popups,
                                                   gui::system::path_chooser chooser)
    : updown_dialog_controller_base(std::move(c)), popups_(popups) {
    cc::user_failures& kept = cc::kept_user_failures();
    // the window calls these from its window procedure
    callbacks_ = std::make_shared<gui::dialogs::upload_callbacks>(
        [this](std::int32_t recipient, const std::wstring& path) {
            // A start goes through the base's start_guarded, as on_init_filetransfer throws for a
            // file it cannot open; cancelling and removing use the kept failures instead.
            start_guarded([&] { on_init_filetransfer(recipient, path); });
        },
        [this, &kept] { kept.guard([&] { on_cancel_filetransfer(); }); },
        [this, &kept](std::uint32_t id) { kept.guard([&] { on_remove_file(id); }); });
    window_ = std::make_shared<gui::dialogs::FileUploadWindow>(callbacks_, std::move(chooser));
    set_window(window_);
    window_->hide();
}

// Only fills in entries; the caller registers the bundle. The entries capture this, so they must
// be withdrawn from the host before this controller is destroyed.
void upload_dialog_controller::bind(host_gui_callbacks& cb) {
    cc::user_failures& kept = cc::kept_user_failures();
    cb.file_send_accepted = [this, &kept](const std::uint32_t& id, const std::wstring& path) {
        kept.guard([&] { on_file_send_accepted(id, path); });
    };
    cb.file_send_refused = [this, &kept](std::uint8_t answer) { kept.guard([&] { on_file_send_refused(answer); }); };
    cb.file_send_failed = [this, &kept](const std::wstring&, const std::wstring& reason) {
        kept.guard([&] { on_file_send_failed(reason); });
    };
    cb.file_progress = [this, &kept](const std::uint32_t& bytes) { kept.guard([&] { on_file_progress(bytes); }); };
    cb.file_sent = [this, &kept] { kept.guard([&] { on_file_sent(); }); };
}

void upload_dialog_controller::on_init_filetransfer(std::int64_t recipient, const std::wstring& path) {
    // Opening is the test. The temporary stream closes at the end of the statement, so the file is
    // not held open when the host is told to send it.
    const bool readable = std::ifstream(std::filesystem::path(path), std::ios::binary).is_open();
    if (!readable) {
        auto box = std::make_unique<MessageBoxAdvanced>(texts::file_transfer_text(16), texts::file_transfer_text(21),
                                                        MessageBoxAdvanced::ok, false);
        box->show();
        // The box is handed over before the throw, otherwise unwinding would destroy it. The throw
        // then keeps send_file from being reached.
        popups_.add(std::move(box));
        throw filesystem::open_failed(path);
    }
    // Needs a client: a controller made without one must not be asked to send.
    client_->get_host_interface().send_file(path, static_cast<std::int32_t>(recipient));
}

void upload_dialog_controller::on_remove_file(std::uint32_t id) { client_->get_host_interface().remove_file(id); }

void upload_dialog_controller::on_cancel_filetransfer() { client_->get_host_interface().cancel_file(); }

void upload_dialog_controller::add_recipient(std::uint32_t user_id, const std::wstring& name) {
    window_->add_recipient(user_id, name);
}

void upload_dialog_controller::remove_recipient(std::uint32_t user_id) { window_->remove_recipient(user_id); }

void upload_dialog_controller::on_file_send_accepted(std::uint32_t file_id, const std::wstring& path) {
    window_->add_offered_file(file_id, path);
}

void upload_dialog_controller::on_file_send_refused(std::uint8_t answer) {
    // A refusal is also cancelled at the host before the window ends its transfer;
    // on_file_send_failed only does the latter.
    on_cancel_filetransfer();
    window_->finish_transfer();
    // the refusals' texts are entries 9 to 12, in the answers' order
    namespace code = ps::data_reply::answer;
    // The answer space_exhausted gives 9 + 0, entry 9, and the value after it gives entry 10. An
    // answer outside the range would pick an unrelated text, so the box then has a caption and no
    // text.
    const bool known = answer >= code::space_exhausted && answer <= code::invalid_file_name;
    error_box(texts::file_transfer_text(8), known ? texts::file_transfer_text(9 + answer - code::space_exhausted) : L"");
}

void upload_dialog_controller::on_file_send_failed(const std::wstring& reason) {
    window_->finish_transfer();
    error_box(texts::file_transfer_text(8), reason);
}

void upload_dialog_controller::on_file_progress(std::uint32_t bytes) {
    window_->progress_step(static_cast<std::int32_t>(bytes));
}

void upload_dialog_controller::on_file_sent() { window_->finish_transfer(); }

// Not run modally: the host's reaction that reports it must not wait on the user.
void upload_dialog_controller::error_box(const std::wstring& caption, const std::wstring& text) {
    auto box = std::make_unique<MessageBoxAdvanced>(caption, text, MessageBoxAdvanced::ok, false);
    box->show();
    // popups_ takes ownership; without it the box would be destroyed on return, as show() is not
    // waited on.
    popups_.add(std::move(box));
}

} // namespace ds::hc
