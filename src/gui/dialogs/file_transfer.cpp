/*
 * Shows one shared transfer dialog in two forms: one picks a local file and sends it to a chosen
 * recipient or to all, the other takes offered files, links and clipboard texts. A click leads to
 * a path chooser, then start_progress() and the swap from the ordinary controls to the bar and
 * Cancel, then a callback from the shared bundle; finish_transfer() undoes the swap. Each list row
 * carries an id as its param, and a map under the same id keeps the exact size and full text.
 * Boxes, choosers and callbacks can outlast the window, hence the window::alive(this) tests before
 * members are touched again.
 */
#include "gui/dialogs/file_transfer.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "protocol/offered_file.hpp"

#include <iostream>
#include <utility>

namespace ds::gui::dialogs {

namespace {

// The size also centres the window: on a 1920 by 1080 screen it is created at x 960 - 264 = 696
// and y 540 - 210 = 330.
constexpr int window_width = 528;
constexpr int window_height = 420;
// Has to agree with take(), which handles kinds 1 and 0 itself and goes on to a download for the
// rest.
constexpr int file_kind = 2;

// Only the first marker is replaced, and the search is not repeated, so a path that contains the
// marker itself is left as it is. A text without the marker comes back unchanged.
std::wstring with_path(std::wstring text, const std::wstring& path) {
    const std::wstring placeholder = L"{PLACEHOLDER}";
    const auto at = text.find(placeholder);
    if (at != std::wstring::npos) text.replace(at, placeholder.size(), path);
    return text;
}

std::int32_t ask(const std::wstring& caption, const std::wstring& text) {
    MessageBoxAdvanced box(caption, text, MessageBoxAdvanced::yes_no, true);
    return box.run();
}

} // namespace

// Both sets of controls are made here and overlap: the bar spans x 22 to 272, over the recipient's
// choice and the action button, and Cancel has the very position of Delete. So one set must be
// hidden before the other is shown. The action button has no text or callback until a derived
// constructor gives it both.
DUBaseWindow::DUBaseWindow(const std::wstring& title, std::shared_ptr<du_callbacks> callbacks)
    : Dialog(title, 5, false, nullptr, true, true, GetSystemMetrics(SM_CXSCREEN) / 2 - window_width / 2,
             GetSystemMetrics(SM_CYSCREEN) / 2 - window_height / 2, window_width, window_height),
      du_(std::move(callbacks)),
      list_(0, 22, 45, 484, 290, 0x50800000, this, false, 2, controls::ListView::transfers),
      // as wide as the choice below it and clear of the buttons beside it
      caption_(font_alignment_h::left, this, texts::common_text(7), 0, font(), RGB(255, 255, 255), 22, 354, 135, 16),
      choice_(22, 375, 135, 200, this, 0x103, false, {}),
      store_(0, 10, -205, 110, 95, 0, this, false, 1, controls::ListView::plain),
      action_(L"", {169, 370}, controls::Button::bsize::text, this, true),
      delete_(texts::file_transfer_text(2), {284, 370}, controls::Button::bsize::text, this, true),
      bar_({22, 375}, {250, 20}, this),
      cancel_(texts::common_text(4), {284, 370}, controls::Button::bsize::text, this, true),
      close_(texts::common_text(5), {399, 370}, controls::Button::bsize::text, this, true) {
    // the two columns fit beside the vertical scroll bar: no horizontal one
    list_.set_column_width(0, 350);
    // 350 + 110 = 460 of the list's 484 pixels, which leaves 24 for the scroll bar and the
    // borders.
    list_.set_column_width(1, 110);
    // Key 0 stands for all participants: choose() sends with it when nothing is selected, and
    // remove_recipient() goes back to it.
    choice_.select(choice_.add(texts::common_text(8), 0));
    store_.add_item(texts::common_text(8), 0);
    store_.hide();
    action_.enable(false);
    delete_.enable(false);
    bar_.hide();
    cancel_.hide();
    // cancel_transfer() is virtual and looked up at the click, so the upload window's own version
    // runs there.
    cancel_.set_click_callback([this] { cancel_transfer(); });
    close_.set_click_callback([this] { end_cancel(); });
    delete_.set_click_callback([this] { delete_selected(); });
    set_default_button(&close_);
    // It first shows where it covers none of the program's other windows, when there is room (a
    // presenter's and a participant's windows share one screen), whoever shows it; later where
    // it was left.
    set_message_handler(WM_WINDOWPOSCHANGING, [this](window&, WPARAM, LPARAM lparam) -> message_result {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lparam);
        // The exchange comes last in the condition, so position changes that do not show the
        // window leave placed_ alone and the one placement is kept for the first real show.
        if (!pos || !(pos->flags & SWP_SHOWWINDOW) || std::exchange(placed_, true)) return {0, false};
        const basic_point<long> at = free_place_among_program_windows();
        pos->x = static_cast<int>(at.x);
        pos->y = static_cast<int>(at.y);
        // With SWP_NOMOVE still set the system would ignore the x and y just written.
        pos->flags &= ~static_cast<UINT>(SWP_NOMOVE);
        return {0, false};
    });
}

DUBaseWindow::~DUBaseWindow() = default;

// Hiding keeps the rows and the kept items for the next show. Nothing here calls the cancel
// callback or clears running_.
void DUBaseWindow::end_cancel() {
    Dialog::end_cancel();
    hide();
}

void DUBaseWindow::show_transfer_controls() {
    store_.hide();
    caption_.show();
    choice_.show();
    action_.show();
    delete_.show();
    close_.enable(true);
}

// Not virtual, unlike its counterpart: hiding the recipient's controls does no harm in a window
// where they are hidden already.
void DUBaseWindow::hide_transfer_controls() {
    store_.hide();
    choice_.hide();
    caption_.hide();
    action_.hide();
    delete_.hide();
    close_.enable(true);
}

void DUBaseWindow::show_transfer_state() {
    cancel_.show();
    bar_.show();
}

// May be called with no transfer running, as choose() does after a cancelled chooser. Cancel and
// the bar go first because they lie over the controls that come back, and which of those come back
// is up to the virtual show_transfer_controls().
void DUBaseWindow::finish_transfer() {
    running_ = false;
    cancel_.hide();
    bar_.hide();
    show_transfer_controls();
    bar_.set_position(0);
    invalidate_rect(hwnd());
}

// Without a cancel callback nothing happens and the window stays in its transfer state. The
// callback is copied first, so that it outlives its own call even if the bundle's entry is
// replaced meanwhile.
void DUBaseWindow::cancel_transfer() {
    if (!du_ || !du_->cancel) return;
    const auto cancel = du_->cancel;
    cancel();
    finish_transfer();
}

// progress_ has to be started first, since the bar takes its range from it. From here until
// finish_transfer() the download window refuses a second file.
void DUBaseWindow::start_progress(std::uint64_t size) {
    progress_.start(size);
    running_ = true;
    bar_.set_range(0, progress_.range());
    bar_.set_position(0);
}

void DUBaseWindow::progress_step(std::int32_t bytes) {
    // A negative count must not reach the cast: -1 would become 18446744073709551615 bytes.
    if (bytes > 0) progress_.advance(static_cast<std::uint64_t>(bytes));
    bar_.set_position(progress_.position());
}

// The row gets the text cut by row_text(), the map the whole of it. An id that comes again
// replaces its map entry.
void DUBaseWindow::add_list_item(int kind, std::uint32_t id, const std::wstring& name, std::uint64_t size) {
    list_.add_transfer_entry(kind, static_cast<LPARAM>(id), row_text(name), size);
    items_[id] = {size, name};
    update_buttons();
}

// The map has the exact value; an id it lacks is read back from the text of the size column, and
// counts as 0 when that gives no number.
std::uint64_t DUBaseWindow::size_of_item(std::uint32_t id, int row) {
    const auto kept = items_.find(id);
    if (kept != items_.end()) return kept->second.size;
    return size_column_bytes(list_.item_text(row, 1)).value_or(0);
}

std::wstring DUBaseWindow::text_of_item(std::uint32_t id, int row) {
    const auto kept = items_.find(id);
    if (kept != items_.end()) return kept->second.text;
    return list_.item_text(row);
}

void DUBaseWindow::delete_selected() {
    MessageBoxAdvanced box(texts::delete_file_text(0), texts::delete_file_text(1), MessageBoxAdvanced::yes_no, true);
    const std::int32_t answer = box.run();
    if (!window::alive(this)) return;
    if (answer == result_yes && du_ && du_->remove) {
        // The selection is read only after the answer, because the list can change while the box
        // is open.
        if (const auto row = list_.selected_item()) {
            const auto id = static_cast<std::uint32_t>(row->param);
            const auto remove = du_->remove;
            remove(id);
            forget_item(id);
            list_.delete_item(row->index);
            const int rows = list_.count();
            if (rows > 0) {
                // The next row moves up into the deleted place and is selected; after the last row
                // it is the one before. Of three rows, deleting index 0 selects 0 again, deleting
                // index 2 leaves two rows and selects 1.
                list_.select(row->index < rows ? row->index : rows - 1);
                SetFocus(list_.hwnd());
            }
        }
    }
    update_buttons();
}

// The base gets a pointer that aims at the du part but shares ownership of the whole bundle, so
// the part cannot outlive it. Bases are initialised before members, so the bundle is still there
// to be read when the base is built and is moved away only afterwards.
FileUploadWindow::FileUploadWindow(std::shared_ptr<upload_callbacks> callbacks, system::path_chooser chooser)
    : DUBaseWindow(texts::file_transfer_text(6),
                   callbacks ? std::shared_ptr<du_callbacks>(callbacks, &callbacks->du) : nullptr),
      callbacks_(std::move(callbacks)), chooser_(std::move(chooser)) {
    action_button().set_text(texts::file_transfer_text(3));
    // The base leaves this button disabled; here it needs no list row, since it chooses a new
    // file.
    action_button().enable(true);
    action_button().set_click_callback([this] { choose(); });
}

void FileUploadWindow::add_recipient(std::uint32_t user_id, const std::wstring& name) {
    recipient_store().add_item(name, static_cast<LPARAM>(user_id));
    recipient_choice().add(name, user_id);
}

// The choice goes back to key 0 before the entry is removed, since afterwards it could no longer
// be told whether this user was the chosen one. With keys 0, 7, 9 and 9 chosen, the entry with key
// 0 is selected and then 9 is removed.
void FileUploadWindow::remove_recipient(std::uint32_t user_id) {
    const int stored = recipient_store().find_by_param(static_cast<LPARAM>(user_id));
    if (stored >= 0) recipient_store().delete_item(stored);
    auto& choice = recipient_choice();
    bool chosen = false;
    try {
        chosen = choice.key_of(choice.selection()) == user_id;
    } catch (const ds::exception&) {
        chosen = true; // nothing selected: "(to all)" again
    }
    if (chosen)
        for (int i = 0; i < choice.count(); ++i)
            if (choice.key_of(i) == 0) choice.select(i);
    try {
        choice.remove_by_key(user_id);
    } catch (const ds::exception&) {
        // a participant the list never had
    }
}

// The size is that of the file choose() measured last, so the offer has to arrive before another
// file is chosen.
void FileUploadWindow::add_offered_file(std::uint32_t file_id, const std::wstring& name) {
    add_list_item(file_kind, file_id, name, chosen_size_);
}

void FileUploadWindow::update_buttons() { delete_button().enable(item_list().count() > 0); }

// Id 0 adds neither a row nor a kept item.
void FileUploadWindow::add_list_item(int kind, std::uint32_t id, const std::wstring& name, std::uint64_t size) {
    if (id == 0) return;
    DUBaseWindow::add_list_item(kind, id, name, size);
}

void FileUploadWindow::cancel_transfer() {
    DUBaseWindow::cancel_transfer();
    if (item_list().count() > 0) item_list().delete_item(0);
    update_buttons();
}

// Chooses a file, measures it, asks and then sends. When send returns normally the window stays in
// its transfer state; the ways out that send nothing call finish_transfer() here.
void FileUploadWindow::choose() {
    if (!callbacks_ || !callbacks_->send) return;
    hide_for_a_while();
    const std::optional<std::wstring> path = chooser_ ? chooser_(*this, L"") : std::nullopt;
    if (!window::alive(this)) return;
    if (!path) {
        std::cout << "-----> GOT NEGATIV ANSWER...\n";
        finish_transfer();
        show();
        return;
    }
    std::cout << "-----> GOT POSITIVE ANSWER...\n";
    hide_transfer_controls();
    show_transfer_state();
    std::int32_t recipient = 0;
    try {
        recipient = static_cast<std::int32_t>(recipient_choice().key_of(recipient_choice().selection()));
    } catch (const ds::exception&) {
        recipient = 0;
    }
    try {
        WIN32_FILE_ATTRIBUTE_DATA facts{};
        // The attributes give the size without opening the file. A directory is reported in the
        // same way as a missing file.
        if (!GetFileAttributesExW(path->c_str(), GetFileExInfoStandard, &facts) ||
            (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            throw ds::filesystem::file_does_not_exist(*path);
        // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32.
        // High 1 and low 5 give 4294967301.
        const std::uint64_t size = static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow;
        start_progress(size);
        // Set before send is called, so that an offer arriving during that call already finds the
        // right size.
        chosen_size_ = size;
        config& settings = config::instance();
        std::int32_t answer = result_open;
        // A file for all gets its own question with a check box, until the setting stored by that
        // box turns it off; then the plain question for a single recipient is asked instead.
        if (recipient == 0 && !settings.get_ignore_send_all_file()) {
            MessageBoxAdvanced box(texts::file_transfer_text(26), with_path(texts::file_transfer_text(25), *path),
                                   MessageBoxAdvanced::yes_no, true);
            box.set_check_box(texts::file_transfer_text(27),
                              [](bool ticked) { config::instance().set_ignore_send_all_file(ticked); });
            answer = box.run();
        } else {
            answer = ask(texts::file_transfer_text(23), with_path(texts::file_transfer_text(22), *path));
        }
        if (!window::alive(this)) return;
        // A refusal leaves the window hidden, whereas a cancelled chooser brings it back.
        if (answer == result_no) {
            finish_transfer();
            hide();
            return;
        }
        const auto send = callbacks_->send;
        send(recipient, *path);
        if (window::alive(this)) show();
    } catch (const ds::filesystem::open_failed&) {
        finish_transfer();
        show();
    } catch (const ds::filesystem::file_does_not_exist& e) {
        // The controls are put back before the message, because the window may be gone once the
        // message is closed.
        finish_transfer();
        show_error_message(e.message);
        if (window::alive(this)) show();
    }
}

// The recipient's controls belong to sending only and stay hidden for good. The action button
// keeps the base's disabled state until a row arrives and update_buttons() runs.
FileDownloadWindow::FileDownloadWindow(std::shared_ptr<download_callbacks> callbacks, system::path_chooser chooser)
    : DUBaseWindow(texts::file_transfer_text(7),
                   callbacks ? std::shared_ptr<du_callbacks>(callbacks, &callbacks->du) : nullptr),
      callbacks_(std::move(callbacks)), chooser_(std::move(chooser)) {
    action_button().set_text(texts::file_transfer_text(4));
    action_button().set_click_callback([this] { save_selected(); });
    recipient_choice().hide();
    recipient_caption().hide();
    recipient_store().hide();
    item_list().set_click_callback([this](const NMHDR* header) {
        const auto* activated = reinterpret_cast<const NMITEMACTIVATE*>(header);
        // A click beside the rows reports item -1 and is ignored. A click on a row takes it at
        // once, without the action button.
        if (activated && activated->iItem >= 0) take(activated->iItem);
    });
}

// The kept item is dropped even when no row has this id any more.
void FileDownloadWindow::remove_item(std::uint32_t id) {
    const int row = item_list().find_by_param(static_cast<LPARAM>(id));
    if (row >= 0) item_list().delete_item(row);
    forget_item(id);
    update_buttons();
}

void FileDownloadWindow::update_buttons() {
    const bool any = item_list().count() > 0;
    action_button().enable(any);
    delete_button().enable(any);
}

// Leaves out the base version on purpose: that would bring the recipient's controls back after
// each transfer.
void FileDownloadWindow::show_transfer_controls() {
    action_button().show();
    delete_button().show();
}

void FileDownloadWindow::transfer_complete() {
    // Read before finish_transfer() clears it. A second call finds false and reports nothing.
    const bool ends = transfer_running();
    finish_transfer();
    if (!ends) return;
    // Moved to a local and cleared before the callback runs, which may start the next download and
    // set a new destination.
    const std::wstring finished = destination_;
    destination_.clear();
    if (callbacks_ && callbacks_->file_received) {
        const auto received = callbacks_->file_received;
        received(finished);
    }
}

void FileDownloadWindow::show() {
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    DUBaseWindow::show();
}

void FileDownloadWindow::save_selected() {
    if (!callbacks_ || !callbacks_->fetch) return;
    const auto row = item_list().selected_item();
    if (!row) {
        MessageBoxAdvanced box(texts::file_transfer_text(1), texts::file_transfer_text(0), MessageBoxAdvanced::ok, true);
        box.run();
        return;
    }
    take(row->index);
}

// The row's image doubles as its kind. Links and clipboard texts are handed over at once, even
// during a download; a file goes through the chooser and starts the transfer state.
void FileDownloadWindow::take(int row) {
    if (!callbacks_) return;
    auto& list = item_list();
    const int kind = list.image_of(row, -1);
    LVITEMW asked{};
    // Only the param is asked for, which holds the id given in add_list_item().
    asked.mask = LVIF_PARAM;
    asked.iItem = row;
    const auto id = static_cast<std::uint32_t>(list.get_item(asked).lParam);
    // the item as it came, not what the row shows of it
    const std::wstring name = text_of_item(id, row);
    if (kind == 1) {
        if (callbacks_->link) {
            const auto link = callbacks_->link;
            link(name);
        }
        return;
    }
    if (kind == 0) {
        if (callbacks_->clipboard_text) {
            const auto take_text = callbacks_->clipboard_text;
            take_text(name);
        }
        return;
    }
    // one download at a time: a second one while a file is fetched waits for its end
    if (transfer_running() || !callbacks_->fetch) return;
    // Id, text and size are all read before the chooser opens, since the row number may mean
    // another item once it closes.
    const std::uint64_t size = size_of_item(id, row);
    hide_for_a_while();
    const std::optional<std::wstring> path = chooser_ ? chooser_(*this, ps::safe_file_name(name)) : std::nullopt;
    if (!window::alive(this)) return;
    if (path) {
        // The destination and the running state are both set before fetch is called, because
        // transfer_complete() needs them and may come during that call.
        destination_ = *path;
        try {
            start_progress(size);
            hide_transfer_controls();
            show_transfer_state();
            const auto fetch = callbacks_->fetch;
            fetch(id, *path);
        } catch (const ds::filesystem::open_failed&) {
            destination_.clear();
            if (window::alive(this)) finish_transfer();
        }
    }
    // Reached after a cancelled chooser, a started download and a failed opening alike, since the
    // window was hidden for the chooser in each case.
    if (window::alive(this)) show();
}

} // namespace ds::gui::dialogs
