/*
 * Carries an offered file from the presenter to disk and puts up the prompts and notices around
 * it. A fetch starts in on_init_filetransfer, takes its blocks in on_filetransfer_progress_step
 * and ends by completion, failure, cancellation or a missing file. writer_ is the state these
 * steps share: it is set exactly while a fetch is under way, and every ending resets it. Prompts
 * for links, clipboard texts and switch view are handed to popups_, whose owner is the main
 * controller. Nearly all entry points run under the kept failures' guard, so a failed user action
 * does not end the session.
 */
#include "controllers/guest/download_dialog_controller.hpp"

#include "controller_common/file_types.hpp"
#include "controller_common/session_failures.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/link_dialogs.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/shell_opener.hpp"
#include "windows/system.hpp"

#include <iostream>

namespace ds::gc {

namespace {
using gui::dialogs::MessageBoxAdvanced;
} // namespace

download_dialog_controller::download_dialog_controller(std::shared_ptr<client> c, std::function<void()> leave_full_screen,
                                                       popup_dialogs& popups, gui::system::path_chooser chooser)
    : updown_dialog_controller_base(std::move(c)), leave_full_screen_(std::move(leave_full_screen)), popups_(popups) {
    // Capturing this local reference by reference binds the lambdas to the static queue itself, so
    // they remain valid after the constructor has returned.
    cc::user_failures& kept = cc::kept_user_failures();
    // the window calls these from its window procedure
    callbacks_ = std::make_shared<gui::dialogs::download_callbacks>(
        [this](std::uint32_t id, const std::wstring& path) { start_guarded([&] { on_init_filetransfer(id, path); }); },
        [this, &kept] { kept.guard([&] { on_cancel_filetransfer(); }); },
        [this, &kept](std::uint32_t id) { kept.guard([&] { on_remove_file(id); }); },
        [this, &kept](std::int32_t answer) {
            // The window passes the answer as a plain integer. Of its values only does_not_exist
            // has an effect in on_fetch_file_answer.
            kept.guard([&] { on_fetch_file_answer(static_cast<ps::fetch_file_answer::type>(answer)); });
        },
        [this, &kept](const std::wstring& text) { kept.guard([&] { on_clipboard_received(text); }); },
        [this, &kept](const std::wstring& link) { kept.guard([&] { on_link_received(link); }); },
        [this, &kept](const std::wstring& path) { kept.guard([&] { on_file_received(path); }); });
    window_ = std::make_shared<gui::dialogs::FileDownloadWindow>(callbacks_, std::move(chooser));
    set_window(window_);
}

download_dialog_controller::~download_dialog_controller() {
    // a download cut off by the end of the session leaves no part file
    writer_.reset();
}

// The callbacks hold a bare this, so the guest must be given other callbacks before this
// controller is destroyed. guest_main_controller's destructor keeps that order: it sets empty
// callbacks first and resets items_ later.
void download_dialog_controller::bind(guest_gui_callbacks& cb) {
    cc::user_failures& kept = cc::kept_user_failures();
    cb.file_data_cb = [this, &kept](const zbk::raw_vector<unsigned char>& block) {
        kept.guard([&] { on_filetransfer_progress_step(block); });
    };
    cb.download_complete_cb = [this, &kept] { kept.guard([&] { on_download_complete(); }); };
    cb.download_failed_cb = [this, &kept](const std::wstring& reason) { kept.guard([&] { on_download_failed(reason); }); };
    cb.mail_offered_cb = [this, &kept](ps::mail_type::type kind, const std::uint32_t& id, const std::wstring& text,
                                       const std::uint32_t& size, const std::uint32_t&) {
        kept.guard([&] { on_mail_offered(kind, id, text, size); });
    };
    cb.mail_removed_cb = [this, &kept](const std::uint32_t& id) { kept.guard([&] { on_mail_removed(id); }); };
    cb.fetch_file_answer_cb = [this, &kept](const ps::fetch_file_answer::type& answer) {
        kept.guard([&] { on_fetch_file_answer(answer); });
    };
    cb.clipboard_received_cb = [this, &kept](const std::wstring& text) { kept.guard([&] { on_clipboard_received(text); }); };
    cb.link_received_cb = [this, &kept](const std::wstring& link) { kept.guard([&] { on_link_received(link); }); };
    cb.switch_view_request_cb = [this, &kept](bool reduced) { kept.guard([&] { on_switch_view_request(reduced); }); };
    cb.switch_view_withdrawn_cb = [this, &kept] { kept.guard([&] { on_switch_view_withdrawn(); }); };
}

// ---- files

void download_dialog_controller::on_init_filetransfer(std::int64_t file_id, const std::wstring& path) {
    if (writer_) {
        // a double click on a row while a file comes: that file goes on
        std::wcerr << L"warning: File already set in download_dialog_controller::on_init_filetransfer!\n";
        return;
    }
    // The base class's signature has 64 bits, while the guest interface takes 32-bit ids; only the
    // low 32 bits go on.
    const auto id = static_cast<std::uint32_t>(file_id);
    const std::optional<std::uint32_t> size = client_->get_guest_interface().offered_file_size(id);
    // The offer may be gone by the time its row is chosen. The user is told here, and the throw
    // keeps a writer from being made and the file from being requested.
    if (!size) {
        notice(texts::file_transfer_text(20), texts::file_transfer_text(19));
        throw filesystem::open_failed(path);
    }
    try {
        // If the constructor throws, writer_ stays null, so the next attempt is not turned away as
        // a second download.
        writer_ = std::make_unique<cc::download_writer>(path, *size);
    } catch (const filesystem::open_failed&) {
        notice(texts::file_transfer_text(18), texts::file_transfer_text(17));
        throw;
    }
    // Requested only once the writer exists, because a block that arrives without one is an error
    // in on_filetransfer_progress_step.
    client_->get_guest_interface().fetch_file(id);
}

void download_dialog_controller::on_filetransfer_progress_step(const zbk::raw_vector<unsigned char>& block) {
    if (!writer_) throw ds::exception(L"File not open in download_dialog_controller::on_filetransfer_progress_step!");
    try {
        writer_->write(block.data(), block.size());
    } catch (const cc::download_failed&) {
        not_written();
        return;
    }
    // The window advances by the bytes of this block, not by a running total, and only after the
    // write has succeeded.
    window_->progress_step(static_cast<std::int32_t>(block.size()));
}

void download_dialog_controller::on_download_complete() {
    if (!writer_) throw ds::exception(L"File not open in download_dialog_controller::on_download_complete!");
    try {
        // finish() can still fail, so the writer is kept until it returns; not_written then
        // discards it like any block that could not be written.
        writer_->finish();
    } catch (const cc::download_failed&) {
        not_written();
        return;
    }
    // Reset before the window is told, so that fetching() is already false and a new download
    // started from its report is not refused.
    writer_.reset();
    window_->transfer_complete(); // the window reports the file as received
}

void download_dialog_controller::on_download_failed(const std::wstring&) {
    // Without a writer the download was already cancelled or given up, and a late failure report
    // must not bring up another notice.
    if (!writer_) return;
    // the transfer broke off (the link, or what arrived), not the folder or its rights
    file_not_saved(texts::connection_interrupted_text(1));
}

void download_dialog_controller::not_written() {
    // the rest of the file is not wanted any more
    client_->get_guest_interface().abort_fetch_file();
    file_not_saved(texts::file_transfer_text(17));
}

// Common end of a failed write and a broken transfer. The writer goes first, so the part file is
// removed and a new fetch is possible before the window and the user learn of it.
void download_dialog_controller::file_not_saved(const std::wstring& why) {
    writer_.reset(); // removes the part file
    window_->finish_transfer();
    notice(texts::file_transfer_text(18), why);
}

void download_dialog_controller::on_cancel_filetransfer() {
    if (!writer_) {
        std::wcerr << L"warning: file not open in download_dialog_controller::on_cancel_filetransfer\n";
        return;
    }
    // The part file goes before the server is asked to stop, so it is removed even if that call
    // throws. There is no notice and no finish_transfer here, since the cancellation comes from
    // the window itself.
    writer_.reset();
    client_->get_guest_interface().abort_fetch_file();
}

void download_dialog_controller::on_remove_file(std::uint32_t id) { client_->get_guest_interface().remove_file(id); }

void download_dialog_controller::on_mail_offered(ps::mail_type::type kind, std::uint32_t id, const std::wstring& text,
                                                 std::uint32_t size) {
    // Links, texts and other kinds are only listed; a file also brings the window into view.
    if (kind != ps::mail_type::file) {
        window_->add_list_item(kind, id, text, size);
        return;
    }
    // the engine gave the name its safe form and keeps the size the download is checked against
    window_->add_list_item(kind, id, text, size);
    show_window();
}

void download_dialog_controller::on_mail_removed(std::uint32_t id) {
    window_->remove_item(id);
}

void download_dialog_controller::on_fetch_file_answer(ps::fetch_file_answer::type answer) {
    if (answer != ps::fetch_file_answer::does_not_exist) return;
    // the file went before it was fetched: nothing of it is written
    if (writer_) {
        writer_.reset();
        window_->finish_transfer();
    }
    notice(texts::file_transfer_text(20), texts::file_transfer_text(19));
}

void download_dialog_controller::on_file_received(const std::wstring& path) {
    // The path is copied into the closure because the box is answered after this method has
    // returned and the caller's string may be gone.
    auto box = std::make_unique<MessageBoxAdvanced>(
        texts::file_transfer_text(14), texts::file_transfer_text(13), MessageBoxAdvanced::yes_no, false, false,
        std::function<void()>{}, [this, path] { cc::kept_user_failures().guard([&] { open_received(path); }); });
    box->show();
    popups_.add(std::move(box));
}

// For "report.pdf" the lambda is asked about ".pdf", and the answers decide between opening and
// showing the folder. "setup.exe" is refused by the fixed list before the lambda is called, and so
// is "x.txt:a.exe", whose type is ".txt" but which the shell reads as ".exe". A ds::exception from
// either way ends in a notice here and does not reach the guard.
void download_dialog_controller::open_received(const std::wstring& path) {
    try {
        // only a type the system vouches for is opened; the rest is shown in its folder, never run
        const bool opens = cc::may_open_received(path, [](const std::wstring& type) {
            return cc::type_facts{shell_calls_type_dangerous(type), shell_opens_type(type)};
        });
        if (opens) gui::open_in_shell(path);
        else gui::show_in_folder(path);
    } catch (const ds::exception&) {
        notice(texts::file_transfer_text(16), texts::file_transfer_text(15));
    }
}

// ---- links and clipboard texts

void download_dialog_controller::on_clipboard_received(const std::wstring& text) {
    // The clipboard is not touched here; that is left to the callback, which runs
    // take_clipboard_text under its own guard because it comes later, outside the guard around
    // this call.
    auto dialog = std::make_unique<gui::dialogs::IncomingClipboardDataDialog>(
        text, [this](const std::wstring& t) { cc::kept_user_failures().guard([&] { take_clipboard_text(t); }); });
    dialog->show();
    popups_.add(std::move(dialog));
}

void download_dialog_controller::take_clipboard_text(const std::wstring& text) {
    ds::window* owner = display_window();
    if (gui::dialogs::set_clipboard_text_retrying(owner ? owner->hwnd() : nullptr, text)) return;
    // the text is the participant's: its length only
    std::wcerr << L"Unable to set clipboard data. Reason: OpenClipboard() failed!\nData was: " << text.size()
               << L" characters\n";
    notice(texts::file_transfer_text(8), texts::incoming_clipboard_dialog_text(2));
}

void download_dialog_controller::on_link_received(const std::wstring& link) {
    // The hook passed along does nothing while the main controller has no view, so the dialog may
    // call it at any time during that controller's life.
    auto dialog = gui::dialogs::IncomingLinkDialog::make(link, leave_full_screen_);
    dialog->show();
    popups_.add(std::move(dialog));
}

// ---- switch view

void download_dialog_controller::on_switch_view_request(bool colours_reduced) {
    // Drops every open pop-up, unanswered link and file prompts included, so the question stands
    // alone.
    popups_.clear();
    auto question = std::make_unique<gui::dialogs::request_switch_view_dialog>(
        [this](std::int32_t decision) {
            cc::kept_user_failures().guard([&] {
                client_->get_guest_interface().decide_on_switchview(
                    static_cast<decide_on_switchview_dialog_result::type>(decision));
            });
        },
        colours_reduced);
    question->show();
    popups_.add(std::move(question));
}

void download_dialog_controller::on_switch_view_withdrawn() {
    // Clearing comes first: it takes away a question that can no longer be answered, and in the
    // other order it would delete the new notice too.
    popups_.clear();
    notice(texts::switch_view_text(10), texts::switch_view_text(9));
}

void download_dialog_controller::prepare_participant_switchview() {
    // Destroys an earlier dialog before the next is built; the assignment alone would build the
    // new one while the old still existed.
    end_switchview_dialog_.reset();
    end_switchview_dialog_ = std::make_unique<gui::dialogs::EndSwitchViewDialog>(
        [this] { cc::kept_user_failures().guard([&] { end_participant_switchview(); }); });
    if (ds::window* w = display_window()) w->hide();
    // Shown and at once hidden, the dialog stays out of view but remains available to
    // end_participant_switchview, which reaches it through its window handle.
    end_switchview_dialog_->show();
    end_switchview_dialog_->hide();
}

void download_dialog_controller::end_participant_switchview() {
    client_->get_guest_interface().end_switchview();
    // This method also runs from that dialog's own callback, so the dialog must not be deleted
    // here. The posted message is handled only after the callback has returned.
    if (end_switchview_dialog_) PostMessageW(end_switchview_dialog_->hwnd(), WM_CLOSE, 0, 0);
    popups_.clear();
}

void download_dialog_controller::on_switched_view_ended() {
    // the picture first: the notice about it opens above it, where the first click answers it
    if (ds::window* w = display_window()) w->show();
    notice(texts::switch_view_text(8), texts::switch_view_text(7), false);
}

// ----

void download_dialog_controller::notice(const std::wstring& caption, const std::wstring& text, bool closable) {
    auto box = std::make_unique<MessageBoxAdvanced>(caption, text, MessageBoxAdvanced::ok, false);
    // Without the close and minimise buttons the notice has to be answered with its OK button.
    if (!closable) {
        box->close_button().hide();
        box->minimise_button().hide();
    }
    box->show();
    popups_.add(std::move(box));
}

// Returns null when the client has no guest any more or the guest has no display, so each caller
// has to check the result before using it.
ds::window* download_dialog_controller::display_window() {
    if (!client_ || !client_->get_guest()) return nullptr;
    display_gui_interface* d = client_->get_guest_interface().get_display_interface();
    return d ? d->get_window() : nullptr;
}

} // namespace ds::gc
