/*
 * Shows the applications and share options and passes the user's choices to callbacks_ as they are
 * made. Rows carry a number from next_row_id_; rows_ leads from the application's key to it, and
 * on_checkbox_changed goes back from number to key. adding_ mutes reports while the program itself
 * changes boxes or rows, and bulk_ holds back the question about several windows while everything
 * is ticked. Between show and hide a timer keeps asking for the application list.
 */
#include "gui/dialogs/appchoosedialog.hpp"

#include "foundation/config.hpp"
#include "foundation/logging.hpp"
#include "foundation/system_info.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "windows/gdi.hpp"
#include "windows/system.hpp"

#include <iostream>

namespace ds::gui::dialogs {

namespace {

constexpr const char* log_file = "gui\\dialogs\\appchoosedialog";
constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF warning_colour = RGB(0xFF, 0x7D, 0x7D);
constexpr int width = 528, height = 420;
using bsize = controls::Button::bsize;

bool windows_8_or_81(unsigned v) { return v == windows_8 || v == windows_81; }

// The Windows 8 notice: its caption as wide as it needs, the text beside it up to the OK button.
constexpr int warning_left = 30, warning_top = 347, ok_left = width - 138;
constexpr const wchar_t* warning_word = L"Achtung:";
// Two pixels of slack, never under 45: a measured 40 gives 45, a measured 60 gives 62.
int warning_caption_width() {
    const int need = static_cast<int>(controls::single_line_width(font(), warning_word)) + 2;
    return need > 45 ? need : 45;
}
int warning_text_left() { return warning_left + warning_caption_width() + 1; }
// With the smallest caption the text starts at 30 + 45 + 1 = 76 and gets 390 - 4 - 76 = 310
// pixels; a wider caption takes its extra from the text.
int warning_text_width() { return ok_left - 4 - warning_text_left(); }

// the application's own name, as the row shows it after its leading blank
std::wstring shown_name(const std::wstring& row_text) {
    return !row_text.empty() && row_text[0] == L' ' ? row_text.substr(1) : row_text;
}

// Raises the flag for a scope and puts back the value it had, not false, so a nested use cannot
// lower a flag that an outer one still needs. The destructor does this when an exception leaves
// the scope too.
struct set_while {
    bool& flag;
    bool before;
    explicit set_while(bool& f) : flag(f), before(f) { flag = true; }
    ~set_while() { flag = before; }
    set_while(const set_while&) = delete;
    set_while& operator=(const set_while&) = delete;
};

template <class F, class... A> void call_if_set(const F& f, A... args) {
    if (!f) return;
    // The copy keeps the function alive while it runs, even if the callback replaces it or ends
    // the dialog that owns it.
    const F copy = f;
    copy(args...);
}

// a box the program set to what the grabber keeps already reports nothing
template <class F, class... A> void report_unless(bool quiet, const F& f, A... args) {
    if (!quiet) call_if_set(f, args...);
}

} // namespace

AppChooseDialog::AppChooseDialog(app_choose_dialog_callbacks callbacks, bool offer_new_user_message)
    : AppChooseDialog(std::move(callbacks), offer_new_user_message, windows_version(), monitor_layout::instance().count) {}

AppChooseDialog::AppChooseDialog(app_choose_dialog_callbacks callbacks, bool offer_new_user_message,
                                 unsigned system_version, int monitors)
    : Dialog(texts::app_choose_dialog_text(0), 2, false, nullptr, config::instance().get_ignore_open_multiple_windows(),
             true, GetSystemMetrics(SM_CXSCREEN) / 2 - 264, GetSystemMetrics(SM_CYSCREEN) / 2 - 210, width, height),
      callbacks_(std::move(callbacks)), d1_(windows_8_or_81(system_version) ? -9 : 0),
      d2_(windows_8_or_81(system_version) ? 11 : 0),
      hint_(font_alignment_h::left, this, texts::app_choose_dialog_text(1), 0, font(), white, 30, 45, 468, 15),
      list_(0, 30, 70, 468, 185, 0x50A00000, this, true, 1, 0),
      everything_(texts::app_choose_dialog_text(2), {30, 260}, bsize::text, this, true),
      nothing_(texts::app_choose_dialog_text(3), {150, 260}, bsize::text, this, true),
      control_display_(texts::app_choose_dialog_text(4), {390, 260}, bsize::text, this, true),
      desktop_(texts::app_choose_dialog_text(5), this,
               [this](bool on) { report_unless(adding_, callbacks_.share_desktop, on); }, 30, 305 + d1_, 220, 15),
      taskbar_(texts::app_choose_dialog_text(windows_8_or_81(system_version) ? 7 : 6), this,
               [this](bool on) { report_unless(adding_, callbacks_.share_taskbar, on); }, 30, 320 + d1_, 220, 15),
      new_apps_(texts::app_choose_dialog_text(9), this,
                [this](bool on) {
                    new_apps_chosen_ = on;
                    report_unless(adding_, callbacks_.share_new_apps, on);
                },
                30, 335 + d1_, 220, 15),
      transparent_(texts::app_choose_dialog_text(10), this,
                   [this](bool on) {
                       report_unless(adding_, callbacks_.share_transparent_windows, on);
                       // The callback can end the dialog, so own_windows_ is touched only if the
                       // dialog is still there.
                       if (!window::alive(this)) return;
                       if (on) own_windows_.show();
                       else own_windows_.hide();
                   },
                   250, 305 + d1_, 220, 15),
      own_windows_(texts::app_choose_dialog_text(11), this,
                   [this](bool on) { report_unless(adding_, callbacks_.share_own_windows, on); }, 250, 320 + d1_, 220,
                   15),
      web_login_(texts::app_choose_dialog_text(12), this,
                 [this](bool on) { call_if_set(callbacks_.allow_web_guests, on); }, 250, 335 + d1_, 220, 15),
      new_user_message_(texts::app_choose_dialog_text(13), this,
                        [](bool on) { config::instance().set_enable_user_joined_dialog(on); },
                        windows_8_or_81(system_version) || system_version == windows_10 ? 250 : 30,
                        (windows_8_or_81(system_version) || system_version == windows_10 ? 305 : 350) + d1_, 220, 15),
      start_screen_(texts::app_choose_dialog_text(8), this,
                    [this](bool on) { report_unless(adding_, callbacks_.share_winui, on); }, 250, 335 + d1_,
                    width - 250 - 10, 15),
      warning_caption_(font_alignment_h::left, this, warning_word, 0, font(), warning_colour, warning_left, warning_top,
                       warning_caption_width(), 15),
      warning_text_(font_alignment_h::left, this, texts::app_choose_dialog_text(15), 0, font(), warning_colour,
                    warning_text_left(), warning_top, warning_text_width(), 30),
      monitor_caption_(font_alignment_h::left, this, texts::app_choose_dialog_text(14), 0, font(), white, 30, 373 + d2_,
                       110, 15),
      monitor_(150, 370 + d2_, 80, 120, this, CBS_DROPDOWNLIST, false, {}),
      ok_(texts::common_text(1), {ok_left, 365 + d2_}, bsize::text, this, true) {
    // the one column fills the list inside its border, or a horizontal scroll bar shows
    list_.set_column_width(0, LVSCW_AUTOSIZE_USEHEADER);
    list_.set_checkbox_changed_callback([this](int row, bool checked) { on_checkbox_changed(row, checked); });
    everything_.set_click_callback([this] { share_everything(); });
    // bulk_ is not needed here, as the question is asked only for rows being ticked.
    nothing_.set_click_callback([this] { list_.uncheck_all(); });
    control_display_.set_click_callback([this] { call_if_set(callbacks_.show_control_monitor, true); });
    ok_.set_click_callback([this] { close_dialog(); });
    set_default_button(&ok_);
    set_on_cancel([this] { close_dialog(); });
    for (int row = 16; row <= 18; ++row) monitor_.add(texts::app_choose_dialog_text(row));
    monitor_.select(0);

    web_login_.hide();
    if (!offer_new_user_message) new_user_message_.hide();
    else if (config::instance().get_enable_user_joined_dialog()) new_user_message_.toggle();
    // With Aero left on, transparent_ is switched on, then locked and hidden, and the user is
    // offered own_windows_ alone. With Aero disabled, own_windows_ starts hidden and appears when
    // transparent_ is ticked.
    if (config::instance().get_disable_aero()) {
        own_windows_.hide();
    } else {
        transparent_.toggle();
        transparent_.enable(false);
        transparent_.hide();
    }
    if (!windows_8_or_81(system_version)) {
        start_screen_.hide();
        warning_caption_.hide();
        warning_text_.hide();
    }
    if (monitors == 1) {
        monitor_.hide();
        monitor_caption_.hide();
    }
    set_message_handler(WM_TIMER, [this](window&, WPARAM id, LPARAM) -> message_result {
        // A WM_TIMER already queued can still arrive after hide has dropped the timer, and other
        // timers may run on this window, so both the pointer and the id are tested.
        if (!refresh_timer_ || id != refresh_timer_->id()) return {0, false};
        call_if_set(callbacks_.refresh_app_list);
        return {0, true};
    });
}

void AppChooseDialog::add_app(const std::wstring& key, const std::wstring& executable, const std::wstring& text,
                              bool checked) {
    // The row gets this number rather than its index, which moves when rows above it are removed.
    // A key is meant to be added once: a second time rows_ would point to the new row only.
    const std::uint32_t id = next_row_id_++;
    rows_[key] = id;
    // the grabber knows what it told: the row's first state is not a choice
    const set_while quiet(adding_);
    list_.add_application(text, static_cast<LPARAM>(id), checked, executable);
}

void AppChooseDialog::rename_app(const std::wstring& key, const std::wstring& text) {
    const auto found = rows_.find(key);
    const int row = found == rows_.end() ? -1 : list_.find_by_param(static_cast<LPARAM>(found->second));
    if (row == -1) {
        std::wcerr << L"ERROR: AppChooseDlg: " << key << L" could not be renamed in list. It was not in List!\n";
        return;
    }
    list_.set_item_text(row, 0, L" " + text);
}

void AppChooseDialog::remove_app(const std::wstring& key) {
    const auto found = rows_.find(key);
    if (found == rows_.end()) {
        std::wcerr << L"ERROR: AppChooseDlg: " << key << L" could not be removes from list. It was not in List!\n";
        return;
    }
    const set_while quiet(adding_);
    list_.remove(static_cast<LPARAM>(found->second));
    rows_.erase(found);
}

void AppChooseDialog::show_switches(const grab::share_switches& shared) {
    const set_while quiet(adding_);
    desktop_.set_checked(shared.desktop);
    taskbar_.set_checked(shared.taskbar);
    new_apps_.set_checked(shared.new_apps);
    transparent_.set_checked(shared.transparent);
    own_windows_.set_checked(shared.own);
    start_screen_.set_checked(shared.modern_ui);
    // the rows as the choice reports them: primary (true, false), secondary (false, true), both
    const int row = shared.both_monitors ? (shared.secondary_monitor ? 2 : 0) : (shared.secondary_monitor ? 1 : 0);
    // secondary_monitor alone gives row 1, both flags give row 2, and anything else row 0. A combo
    // box sends CBN_SELCHANGE for the user's choice only, so this does not come back as
    // share_monitor.
    monitor_.select(row);
}

void AppChooseDialog::select_all_options() {
    // A box that is already on is left out, as toggle would switch it off. adding_ is not raised,
    // so what the boxes report goes on to the callbacks, unlike in show_switches.
    for (controls::CheckBox* box : {&desktop_, &taskbar_, &new_apps_, &transparent_, &own_windows_})
        if (!box->is_checked()) box->toggle();
}

void AppChooseDialog::show() {
    call_if_set(callbacks_.refresh_app_list);
    Dialog::show();
    if (!refresh_timer_) refresh_timer_ = std::make_unique<window_timer>(hwnd(), refresh_ms);
}

void AppChooseDialog::hide() {
    refresh_timer_.reset();
    Dialog::hide();
}

// Sets no result and does not call finish, unlike close_dialog.
void AppChooseDialog::on_close() { hide(); }

message_result AppChooseDialog::on_command(WPARAM wparam, LPARAM lparam) {
    // the combo box's own callback hears only codes 0 and 2: the choice is taken here
    if (HIWORD(wparam) == CBN_SELCHANGE && reinterpret_cast<HWND>(lparam) == monitor_.hwnd()) {
        const int row = monitor_.selection();
        call_if_set(callbacks_.share_monitor, row != 1, row != 0);
        return {0, true};
    }
    return Dialog::on_command(wparam, lparam);
}

// OK and cancel both end here with result_ok, since the choices are already with the callbacks.
void AppChooseDialog::close_dialog() {
    set_result(result_ok);
    finish();
    hide();
}

void AppChooseDialog::share_everything() {
    // check_all runs on_checkbox_changed for the changed rows before it returns, so the flag has
    // to cover the whole call, or a question could appear for each application with several
    // windows.
    const set_while bulk(bulk_);
    list_.check_all();
}

// Passes a changed box to share_app, after asking when a ticked application has more than one
// window. The state is read from the list instead of taken from checked. A row whose number is in
// no rows_ entry is ignored.
void AppChooseDialog::on_checkbox_changed(int row, bool checked) {
    if (adding_ || row < 0) return;
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = row;
    const auto id = static_cast<std::uint32_t>(list_.get_item(entry).lParam);
    const bool now_checked = list_.is_checked(row);
    (void)checked;
    if (!callbacks_.share_app) return;
    const std::wstring* key = nullptr;
    for (const auto& [k, v] : rows_)
        if (v == id) key = &k;
    if (!key) return;
    // A copy, because the message box below runs messages: the refresh timer can fire there, and
    // remove_app would erase the string that key points to.
    const std::wstring app = *key;
    if (now_checked && !config::instance().get_ignore_open_multiple_windows() && callbacks_.get_app_window_count) {
        const std::uint32_t windows = callbacks_.get_app_window_count(app);
        if (windows > 1 && !bulk_) {
            MessageBoxAdvanced box(L"Mehrere Fenster freigeben",
                                   L"Von der Applikation \"" + shown_name(list_.item_text(row)) + L"\" sind " +
                                       std::to_wstring(windows) +
                                       L" Fenster ge\u00F6ffnet. Klicken Sie auf \"Ok\" um alle Fenster freizugeben.",
                                   MessageBoxAdvanced::ok_cancel);
            box.set_check_box(texts::app_choose_dialog_text(19),
                              [](bool on) { config::instance().set_ignore_open_multiple_windows(on); });
            // The dialog is locked while the box is open, and unlocked on an exception as well, or
            // it would stay unusable.
            EnableWindow(hwnd(), FALSE);
            std::int32_t answer = result_open;
            try {
                answer = box.run();
            } catch (...) {
                EnableWindow(hwnd(), TRUE);
                throw;
            }
            EnableWindow(hwnd(), TRUE);
            if (answer != result_ok) {
                logger::instance().debug_at(log_file, "on_checkbox_changed", __LINE__) << "NOT Freeing Adding app " << app;
                const set_while quiet(adding_);
                // The row may have moved or gone while the box was open, so it is looked up again
                // by its number. Unticking is muted, since share_app never heard of the tick.
                const int now = list_.find_by_param(static_cast<LPARAM>(id));
                if (now != -1) list_.uncheck(now);
                return;
            }
            logger::instance().debug_at(log_file, "on_checkbox_changed", __LINE__) << "Freeing Adding app " << app;
        }
    }
    logger::instance().debug_at(log_file, "on_checkbox_changed", __LINE__) << "Adding app " << app;
    const auto share = callbacks_.share_app;
    // Unticking comes this way too, then with false.
    share(app, now_checked);
}

} // namespace ds::gui::dialogs
