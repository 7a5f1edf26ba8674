/*
 * Runs the presenter's main window, which turns clicks on its buttons and participant list into
 * callbacks. The list rows, names_, web_flags_ and count_ are tied together by participant id, so
 * add_user and remove_user change them as one. Recording goes through a recorder that the window
 * only refers to; the bar's buttons change after a recorder call has succeeded, and a timer
 * refreshes the time. Quitting asks first, then pauses the recording, offers to save it and ends
 * the session, with closing_ barring a second pass. Callbacks and modal boxes can outlast the
 * window, so code that goes on afterwards checks window::alive where it touches members.
 */
#include "gui/dialogs/main_dialog.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/first_failure.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"

#include <exception>
#include <iostream>

namespace ds::gui::dialogs {

namespace {

constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF red = RGB(255, 0, 0);
constexpr COLORREF paused_grey = RGB(0xEA, 0xEA, 0xEA);
// The constructor centres the window by subtracting 107 and 276, half of these rounded down, so
// both places must change together.
constexpr int width = 215, height = 553;
using bsize = controls::Button::bsize;
// the skin types of the window's buttons
constexpr int wide_button = 1, unpin_type = 4, pin_type = 5, pause_recording_type = 8, record_type = 9, save_type = 11;

// An empty yes or no text leaves the box its own label. Messages are still handled while the box
// runs, so the list or the window itself may have changed by the time the answer comes back.
std::int32_t ask(const std::wstring& caption, const std::wstring& text, std::int32_t layout,
                 const std::wstring& yes = {}, const std::wstring& no = {}) {
    MessageBoxAdvanced box(caption, text, layout);
    if (!yes.empty()) box.set_yes_text(yes);
    if (!no.empty()) box.set_no_text(no);
    return box.run();
}

void tell(const std::wstring& caption, const std::wstring& text) { ask(caption, text, MessageBoxAdvanced::ok); }

// runs f; a failure is shown in a box with the caption and the text before its message
template <class F> bool shown_on_failure(int caption_entry, int text_entry, F&& f) {
    try {
        f();
        return true;
    } catch (...) {
        // The message must be taken inside the handler, where current_exception still refers to
        // the failure. False tells the caller that the user has already been informed, so it only
        // has to stop.
        const std::wstring message = describe_exception(std::current_exception());
        tell(texts::recorder_text(caption_entry), texts::recorder_text(text_entry) + message);
        return false;
    }
}

// Lets the window work without a recorder and without null checks. With was_started false,
// quitting asks nothing about saving.
class never_recording : public recording_bar_recorder {
public:
    bool is_recording() const override { return false; }
    bool was_started() const override { return false; }
    bool is_saved() const override { return false; }
    bool should_ask_for_microphone() const override { return false; }
    // Thrown so that a click on record ends in the error box of shown_on_failure instead of a bar
    // that seems to record.
    void start_recording() override { throw ds::exception(L"There is no session recorder yet."); }
    void pause_recording() override {}
    // True keeps the note about missing sound out of the button tips.
    bool records_sound() const override { return true; }
    void reset() override {}
    void disable_audio() override {}
    bool update_duration() override { return false; }
    std::uint64_t shown_duration() const override { return 0; }
    bool save_as(window&) override { return false; }
};

// the recording buttons share one handler across windows
bool recording_handler_busy = false;

// Holds a flag true for one scope and clears it on every way out, exceptions included. It resets
// to false and not to the earlier value, so callers test the flag before making one. A copy would
// clear the flag too early, hence none is allowed.
struct flag_while {
    bool& flag;
    explicit flag_while(bool& f) : flag(f) { flag = true; }
    ~flag_while() { flag = false; }
    flag_while(const flag_while&) = delete;
    flag_while& operator=(const flag_while&) = delete;
};

void show_if(window& w, bool on) {
    if (on) w.show();
    else w.hide();
}

// The param of a row is the participant id that add_user stored. Rows can be swapped, so the row
// number itself identifies nobody.
LPARAM param_of(controls::ListView& list, int row) {
    LVITEMW entry{};
    entry.mask = LVIF_PARAM;
    entry.iItem = row;
    return list.get_item(entry).lParam;
}

// The text is looked up once, when the tip is made, and kept in the function.
tooltip::text_function fixed_tip(int recorder_entry) {
    return [text = texts::recorder_text(recorder_entry)](basic_point<long>) { return std::make_pair(text, true); };
}

// The record and pause buttons' tips: a recording without sound says so, since nothing else on
// the bar would (without a microphone the bar asks nothing before it records).
tooltip::text_function recording_tip(int recorder_entry, const recording_bar_recorder& recorder) {
    // The recorder is captured by reference and asked at each showing, so the tip follows a
    // disable_audio made later. The recorder must therefore outlive the tip.
    return [text = texts::recorder_text(recorder_entry), silent = texts::recorder_text(7), &recorder](basic_point<long>) {
        return std::make_pair(recorder.records_sound() ? text : text + L" (" + silent + L")", true);
    };
}

std::wstring recording_text(std::uint64_t ms) { return texts::recorder_text(3) + L" " + format_duration(ms); }

// The web-login state shares the strip left of the recording buttons with the recording time:
// in the plain font (the bold caption does not fit beside its value there), the value ending before
// the buttons and the right-aligned caption taking the rest.
constexpr int web_row_top = 57, web_row_height = 16, web_row_end = 139, web_gap = 3;
struct web_row {
    int caption_x, caption_width, value_x, value_width;
};
// Worked out from the right edge: a value 20 pixels wide gets width 22 and starts at 117, and the
// caption then runs from 2 with width 112, leaving the gap of 3.
web_row web_row_for(const std::wstring& value) {
    web_row r{};
    r.value_width = static_cast<int>(controls::single_line_width(font(), value)) + 2;
    r.value_x = web_row_end - r.value_width;
    r.caption_x = 2;
    r.caption_width = r.value_x - web_gap - r.caption_x;
    return r;
}
// The two states have values of different width, so each gets its own row; only one of them is
// shown at a time.
web_row off_row() { return web_row_for(texts::main_dialog_text(28)); }
web_row on_row() { return web_row_for(texts::main_dialog_text(27)); }

} // namespace

// Adds five rows, so the valid selections are 0 to 4, the range the constructor checks. The
// dropped list is made wider than the box, so that longer texts can be read.
void add_colour_depth_rows(controls::ComboBox& box) {
    for (int row = 20; row <= 24; ++row) box.add(texts::main_dialog_text(row));
    box.send_message(CB_SETDROPPEDWIDTH, 240, 0);
}

// Made on the first call and kept until the program ends. It holds no state, so several windows
// can share it.
recording_bar_recorder& no_session_recorder() {
    static never_recording none;
    return none;
}

// The recorder is kept by reference and used even in the destructor, so it must outlive the
// window. Record and pause share one position, as do pin and unpin, which is why one of each pair
// is hidden at any time.
MainDialog::MainDialog(const std::wstring& session_number, std::int32_t color_depth, std::uint32_t flags,
                       std::uint32_t max_participants, main_dialog_callbacks callbacks, recording_bar_recorder& recorder)
    : Dialog(L"Zentrova 3.4.6", 1, false, nullptr, config::instance().get_ignore_open_multiple_windows(), true,
             GetSystemMetrics(SM_CXSCREEN) / 2 - 107, GetSystemMetrics(SM_CYSCREEN) / 2 - 276, width, height),
      callbacks_(std::move(callbacks)), recorder_(recorder), flags_(flags), max_(max_participants), joined_(L""),
      unpin_(L"", {width - 69, 8}, unpin_type, this), pin_(L"", {width - 69, 8}, pin_type, this),
      // the recording time and the web-login state share the strip left of the recording buttons
      web_off_caption_(font_alignment_h::right, this, texts::main_dialog_text(26), 0, font(), white,
                       off_row().caption_x, web_row_top, off_row().caption_width, web_row_height),
      web_off_value_(font_alignment_h::left, this, texts::main_dialog_text(28), 0, font(), red, off_row().value_x,
                     web_row_top, off_row().value_width, web_row_height),
      web_on_caption_(font_alignment_h::right, this, texts::main_dialog_text(25), 0, font(), white,
                      on_row().caption_x, web_row_top, on_row().caption_width, web_row_height),
      web_on_value_(font_alignment_h::left, this, texts::main_dialog_text(27), 0, font(), white, on_row().value_x,
                    web_row_top, on_row().value_width, web_row_height),
      recording_time_(font_alignment_h::right, this, recording_text(0), 0, font::bold(), paused_grey, 9, 40, 128, 16),
      record_(L"", {140, 35}, record_type, this), pause_recording_(L"", {140, 35}, pause_recording_type, this),
      save_(L"", {172, 35}, save_type, this),
      applications_(texts::main_dialog_text(config::instance().get_high_speed_mode() ? 4 : 3), {19, 74}, wide_button,
                    this, true),
      color_(24, 111, 168, 100, this, colour_depth_box_style, false, {}),
      clipboard_(texts::main_dialog_text(5), {19, 139}, wide_button, this, true),
      file_(texts::main_dialog_text(6), {19, 174}, wide_button, this, true),
      link_(texts::main_dialog_text(7), {19, 209}, wide_button, this, true),
      switch_view_(texts::main_dialog_text(8), {19, 244}, wide_button, this, true),
      lock_(texts::main_dialog_text(14), {19, 279}, wide_button, this, true),
      pause_(texts::main_dialog_text(16), {19, 314}, wide_button, this, true),
      list_caption_(font_alignment_h::centre, this, L"", 0, font::bold(), white, 19, 349, 175, 20),
      list_(flags, 24, 369, 170, 145, 0x50800000, this, false, 3, controls::ListView::participants),
      session_(font_alignment_h::centre, this, texts::main_dialog_text(0) + L" " + session_number, 0, font::bold(), white,
               19, 522, 175, 20),
      bare_session_(font_alignment_h::left, this, session_number, 0, font::bold(), white, 139, 522, 70, 20),
      timer_(hwnd(), 250), record_tip_(record_, recording_tip(0, recorder)),
      pause_recording_tip_(pause_recording_, recording_tip(1, recorder)),
      save_tip_(save_, fixed_tip(2)), list_tip_(list_, [this](basic_point<long> p) {
          return std::make_pair(list_.tooltip_text(p), count_ != 0);
      }) {
    joined_.hide();
    // the title ends before the pin buttons
    title_label().move({40, 11}, {width - 40 - 75, 15});
    // The window starts with unpin on show, so the first click takes it out of the topmost
    // windows.
    pin_.hide();
    unpin_.set_click_callback([this] { set_topmost(false); });
    pin_.set_click_callback([this] { set_topmost(true); });
    record_.set_click_callback([this] { recording_clicked(); });
    pause_recording_.set_click_callback([this] { recording_clicked(); });
    save_.set_click_callback([this] { save_recording(); });
    pause_recording_.hide();
    pause_recording_.enable(false);
    // There is nothing to save yet; a successful pause enables the button.
    save_.enable(false);
    add_colour_depth_rows(color_);
    // A depth outside the five rows falls back to the first: 7 selects row 0, as does -1.
    color_.select(color_depth >= 0 && color_depth <= 4 ? color_depth : 0);
    // The setting is read at each click and decides which callback runs. Without that callback the
    // click does nothing.
    applications_.set_click_callback([this] {
        if (config::instance().get_high_speed_mode()) {
            if (callbacks_.show_control_monitor) callbacks_.show_control_monitor();
        } else if (callbacks_.show_app_chooser) {
            callbacks_.show_app_chooser();
        }
    });
    // Each of these buttons needs its own bit in flags; a feature that was not granted stays
    // visible but disabled.
    clipboard_.enable((flags & clipboard_feature) != 0);
    file_.enable((flags & file_feature) != 0);
    link_.enable((flags & link_feature) != 0);
    switch_view_.enable((flags & switch_view_feature) != 0);
    // The flag and the runner are members passed by reference at the time of the click, so a
    // runner set after construction is the one used.
    clipboard_.set_click_callback([this] { run_outgoing(clipboard_open_, clipboard_dialog_, callbacks_.send_clipboard); });
    link_.set_click_callback([this] { run_outgoing(link_open_, link_dialog_, callbacks_.send_link); });
    file_.set_click_callback([this] {
        if (callbacks_.show_upload) callbacks_.show_upload();
    });
    switch_view_.set_click_callback([this] { start_switch_view(); });
    lock_.set_click_callback([this] { lock_clicked(); });
    pause_.set_click_callback([this] { pause_clicked(); });
    // Name, kick and pointer columns: 128 + 18 + 18 = 164, which fits the list's width of 170.
    list_.set_column_width(0, 128);
    list_.set_column_width(1, 18);
    list_.set_column_width(2, 18);
    list_.set_click_callback([this](const NMHDR* header) { on_list_click(header); });
    bare_session_.hide();
    update_caption();
    // the skin close button and Escape ask before the session ends, as WM_CLOSE does
    close_button().set_click_callback([this] { quit(); });
    set_on_cancel([this] { quit(); });
    set_message_handler(WM_TIMER, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        // Other timers of this window are reported as not handled and so keep their own treatment.
        if (wparam != timer_.id()) return {0, false};
        on_timer();
        return {0, true};
    });
    set_web_guests_allowed(false);
    // nothing of the web-login state shows until the controller reports it
    web_on_caption_.hide();
    web_on_value_.hide();
    web_off_caption_.hide();
    web_off_value_.hide();
}

// The recorder outlives the window, so a running recording is paused here and not left going. A
// failure is only logged, since an exception leaving a destructor would end the program.
MainDialog::~MainDialog() {
    popups_.clear();
    try {
        if (recorder_.is_recording()) recorder_.pause_recording();
    } catch (...) {
        std::wcerr << L"MainDialog: the recorder could not be paused: " << describe_exception(std::current_exception())
                   << L"\n";
    }
}

// The id is the key in the row's param, in names_ and in web_flags_. The web flag is kept apart
// from the icon, because a trouble icon can replace the web icon and set_user_status must be able
// to bring it back.
void MainDialog::add_user(std::uint32_t id, const std::wstring& name, bool web) {
    // checked before anything changes: a duplicate must leave no second row behind
    if (names_.count(id) != 0) throw ds::exception(L"Duplicate user inserted in MainDialog!");
    if (config::instance().get_enable_user_joined_dialog()) joined_.add_name(name);
    const int row = list_.add_item(name, static_cast<LPARAM>(id));
    if (web) list_.set_image(row, -1, web_image);
    ++count_;
    names_[id] = name;
    web_flags_[id] = web ? 1 : 0;
    update_caption();
}

void MainDialog::remove_user(std::uint32_t id) {
    list_.remove(static_cast<LPARAM>(id));
    // The erase tells whether the id was known. Removing the same participant twice thus lowers
    // the count once.
    if (web_flags_.erase(id) == 0) {
        std::wcerr << L"Cannot remove user map in MainDialog!" << L"\n";
        return; // the count stays: nobody left
    }
    names_.erase(id);
    --count_;
    update_caption();
}

void MainDialog::set_user_status(std::uint32_t id, std::int32_t status) {
    // The row is looked up first, so an unknown id is only logged here and does not reach
    // is_web_user, which would throw.
    const int row = list_.find_by_param(static_cast<LPARAM>(id));
    if (row == -1) {
        std::wcerr << L"User with id " << id << L" does not exist in user list!\n";
        return;
    }
    switch (status) {
    case green: list_.set_image(row, -1, is_web_user(id) ? web_image : normal_image); break;
    case yellow:
    case red:
        // the troubled participant goes to the top
        if (row != 0) list_.swap_items(row, 0);
        // After the swap the participant is in row 0, whatever its row was before: one from row 3
        // is now on top and the former first is in row 3. A return to green changes the icon but
        // not the position.
        list_.set_image(0, -1, status == yellow ? trouble_image : lost_image);
        break;
    default: std::wcerr << L"mainDialog: user with id " << id << L" got unknown status type\n";
    }
}

// Both pairs lie on the same strip, so one is hidden whenever the other is shown.
void MainDialog::set_web_guests_allowed(bool allowed) {
    show_if(web_off_caption_, !allowed);
    show_if(web_off_value_, !allowed);
    show_if(web_on_caption_, allowed);
    show_if(web_on_value_, allowed);
}

void MainDialog::restrict_for_support_mode() {
    // Without this flag the next click in the list would enable the switch-view button again.
    restricted_ = true;
    // Selecting from code sends no CBN_SELCHANGE, so the colour depth callback is not called by
    // this.
    color_.select(2);
    color_.enable(false);
    applications_.enable(false);
    lock_.enable(false);
    switch_view_.enable(false);
    pause_.enable(false);
    // The name column takes over the 18 pixels of the pointer column: 128 + 18 = 146.
    list_.set_column_width(0, 146);
    list_.set_column_width(2, 0);
}

// Gives 0 when no row is selected. The sending dialogs use 0 for every participant, so they then
// start with that choice.
std::uint32_t MainDialog::selected_user_id() {
    const auto selected = list_.selected_item();
    return selected ? static_cast<std::uint32_t>(selected->param) : 0;
}

// An unknown id is an error here and not an ordinary participant. on_list_click searches the map
// itself because it must not throw for such a row.
bool MainDialog::is_web_user(std::uint32_t id) const {
    const auto found = web_flags_.find(id);
    if (found == web_flags_.end()) throw ds::exception(L"User not found in MainDialog!");
    return found->second != 0;
}

void MainDialog::hide() {
    Dialog::hide();
    if (callbacks_.hide_app_chooser) callbacks_.hide_app_chooser();
    // The callback before this may have destroyed the window, and its pop-up list with it.
    if (window::alive(this)) popups_.clear();
}

void MainDialog::on_close() { quit(); }

message_result MainDialog::on_command(WPARAM wparam, LPARAM lparam) {
    if (HIWORD(wparam) == CBN_SELCHANGE && reinterpret_cast<HWND>(lparam) == color_.hwnd()) {
        if (callbacks_.color_depth) {
            // A local copy keeps the function alive should the callback destroy the window. It
            // receives the row number, 0 to 4.
            const auto chosen = callbacks_.color_depth;
            chosen(color_.selection());
        }
        return {0, true};
    }
    return Dialog::on_command(wparam, lparam);
}

void MainDialog::quit() {
    // The close button, Escape and WM_CLOSE all lead here, and more of them can arrive while the
    // question is open. After a Yes the flag stays set, which also stops the lock button and new
    // sending dialogs.
    if (closing_) return;
    closing_ = true;
    // only Yes ends it: a box closed by its own button is no answer
    if (ask(texts::main_dialog_text(19), texts::main_dialog_text(18), MessageBoxAdvanced::yes_no) != result_yes) {
        closing_ = false;
        return;
    }
    // closing_ is still set, so if this message comes back through on_close, quit returns at once
    // and does not ask again.
    send_message(WM_CLOSE, 0, 0);
    // the session ends even when the recorder fails: it is shown and the quit goes on
    if (recorder_.is_recording()) shown_on_failure(22, 23, [this] { recorder_.pause_recording(); });
    // Asked even for a recording that was already paused. The loop ends with a completed save or
    // any answer but Yes, so a failed or cancelled save brings the question back and the recording
    // is not lost by a slip.
    if (recorder_.was_started()) {
        while (ask(texts::recorder_text(10), texts::recorder_text(11), MessageBoxAdvanced::yes_no) == result_yes) {
            bool saved = false;
            shown_on_failure(24, 25, [&] { saved = recorder_.save_as(*this); });
            if (saved) break;
        }
    }
    // The recorder is reset only after the save loop, which still needs the recording. The
    // callback comes last, through a local copy, as it may destroy the window.
    if (callbacks_.end_session) {
        recorder_.reset();
        const auto end = callbacks_.end_session;
        end();
    }
}

void MainDialog::recording_clicked() {
    // The flag is shared by all windows, so a click made while a recording question is open
    // anywhere is dropped.
    if (recording_handler_busy) return;
    const flag_while busy(recording_handler_busy);
    // The recorder's state decides what a click means, not which of the two buttons was hit. The
    // time changes colour only when the step succeeded.
    if (recorder_.is_recording()) {
        if (pause_recording()) recording_time_.set_colour(paused_grey);
    } else if (start_recording()) {
        recording_time_.set_colour(white);
    }
    invalidate_rect(recording_time_.hwnd());
}

bool MainDialog::start_recording() {
    // For a recording already saved, No resets the recorder and starts afresh, Yes goes on without
    // a reset, and Cancel or a closed box starts nothing.
    if (recorder_.is_saved()) {
        const std::int32_t answer = ask(texts::recorder_text(8), texts::recorder_text(9), MessageBoxAdvanced::yes_no_cancel,
                                        texts::recorder_text(4), texts::recorder_text(5));
        if (answer == result_no) recorder_.reset();
        else if (answer != result_yes) return false;
    }
    // Settled before the start: No records without sound, Yes leaves the sound as it is, and any
    // other answer gives up the start.
    if (recorder_.should_ask_for_microphone()) {
        const std::int32_t answer = ask(texts::recorder_text(14), texts::recorder_text(15),
                                        MessageBoxAdvanced::yes_no_cancel, texts::recorder_text(6), texts::recorder_text(7));
        if (answer == result_no) recorder_.disable_audio();
        else if (answer != result_yes) return false;
    }
    if (!shown_on_failure(20, 21, [this] { recorder_.start_recording(); })) return false;
    // Reached only when the recorder has started, so after a failure the bar still offers record.
    show_recording_buttons(true);
    save_.enable(false);
    std::wcout << L"show pause, hide record\n";
    return true;
}

// The counterpart of start_recording: a failed pause leaves the buttons as they were, a successful
// one makes saving possible.
bool MainDialog::pause_recording() {
    if (!shown_on_failure(22, 23, [this] { recorder_.pause_recording(); })) return false;
    show_recording_buttons(false);
    save_.enable(true);
    std::wcout << L"show record, hide pause\n";
    return true;
}

// The buttons lie on top of each other, so both the visible and the enabled state must change for
// the two together.
void MainDialog::show_recording_buttons(bool recording) {
    record_.enable(!recording);
    pause_recording_.enable(recording);
    show_if(record_, !recording);
    show_if(pause_recording_, recording);
}

void MainDialog::save_recording() {
    bool saved = false;
    // Two results are kept apart: done is false when saving failed and the user was told, saved is
    // false when the save was called off. In both cases the bar stays as it is.
    const bool done = shown_on_failure(24, 25, [&] {
        saved = recorder_.save_as(*this);
        // Saving is also possible during a recording; it is paused only once the file is saved, so
        // a cancelled dialog does not interrupt it.
        if (saved && recorder_.is_recording()) recorder_.pause_recording();
    });
    if (!done) return;
    if (!saved) {
        std::wcout << L"User canceled save file dialog...WHAT TO DO???\n";
        return;
    }
    show_recording_buttons(false);
    recording_time_.set_colour(paused_grey);
    save_.enable(false);
}

void MainDialog::on_timer() {
    // The duration is updated only while recording. If the recorder reports no change the label is
    // left alone, which spares a repaint at each tick of 250 ms.
    if (!recorder_.is_recording() || !recorder_.update_duration()) return;
    recording_time_.set_text(recording_text(recorder_.shown_duration()));
}

// Must follow every change of count_. With 3 participants of at most 10 the caption ends in
// "(3/10)".
void MainDialog::update_caption() {
    list_caption_.set_text(texts::common_text(0));
    list_caption_.set_text(texts::main_dialog_text(2) + L" (" + std::to_wstring(count_) + L"/" + std::to_wstring(max_) +
                           L")");
}

void MainDialog::on_list_click(const NMHDR* header) {
    const auto* click = reinterpret_cast<const NMITEMACTIVATE*>(header);
    // A click on the empty part of the list has item -1 and no participant behind it.
    if (!click || click->iItem < 0) return;
    const int row = click->iItem;
    const auto id = static_cast<std::uint32_t>(param_of(list_, row));
    const auto web = web_flags_.find(id);
    // An id missing from the map counts as an ordinary participant here.
    const bool web_user = web != web_flags_.end() && web->second != 0;
    // a web participant cannot show its screen; without the feature nobody can
    if (!restricted_ && (flags_ & switch_view_feature)) switch_view_.enable(!web_user);
    if (click->iSubItem == 1) {
        // Someone already marked as kicked is not asked about again.
        if (list_.image_of(row, 1) == kicked_image || !callbacks_.kick) return;
        if (ask(texts::main_dialog_text(11), texts::main_dialog_text(10), MessageBoxAdvanced::yes_no) != result_yes) return;
        // The session can end while the question is open, so the window is checked before its
        // callbacks are touched.
        if (!window::alive(this)) return;
        const auto kick = callbacks_.kick;
        kick(id);
        // the list may have changed while the question was open
        if (!window::alive(this)) return;
        // The row is searched again by id, because it may have moved or gone; -1 means the
        // participant has already left.
        const int now = list_.find_by_param(static_cast<LPARAM>(id));
        if (now != -1) list_.set_image(now, 1, kicked_image);
    } else if (click->iSubItem == 2) {
        // Pointer control needs the feature bit and a participant who did not join by web.
        if (!callbacks_.allow_mouse || id == 0 || !(flags_ & pointer_feature) || web_user) return;
        const auto allow = callbacks_.allow_mouse;
        allow(id);
        if (window::alive(this)) list_.toggle_mouse_image(row);
    }
}

void MainDialog::run_outgoing(bool& open, const outgoing_dialog_runner& runner,
                              const std::function<void(std::uint32_t, const std::wstring&)>& send) {
    // Either flag blocks both dialogs, so only one sending dialog is open at a time.
    if (!send || closing_ || link_open_ || clipboard_open_) return;
    // The flag is cleared when the runner returns or throws; otherwise both buttons would stay
    // dead.
    const flag_while running(open);
    if (runner) runner(send, selected_user_id(), names_);
}

void MainDialog::start_switch_view() {
    if (!callbacks_.start_switchview || count_ == 0) return;
    std::optional<controls::ListView::item> chosen = list_.selected_item();
    // With a single participant no selection is needed and the first row is taken. With two or
    // more and none selected, nothing happens.
    if (!chosen && count_ == 1 && list_.count() > 0) chosen = controls::ListView::item{0, list_.item_text(0), 0, param_of(list_, 0)};
    if (!chosen) return;
    const auto start = callbacks_.start_switchview;
    start(static_cast<std::uint32_t>(chosen->param));
}

void MainDialog::lock_clicked() {
    if (closing_ || !callbacks_.open_close) return;
    // The callback is given the open state, the opposite of locked_: the click that locks passes
    // false. pause_clicked passes its flag unchanged.
    locked_ = !locked_;
    lock_.set_text(texts::main_dialog_text(locked_ ? 15 : 14));
    const auto open_close = callbacks_.open_close;
    open_close(!locked_);
}

void MainDialog::pause_clicked() {
    if (!callbacks_.pause) return;
    // State and button text change before the callback runs, so nothing of the window is needed
    // after it.
    paused_ = !paused_;
    pause_.set_text(texts::main_dialog_text(paused_ ? 17 : 16));
    const auto pause = callbacks_.pause;
    pause(paused_);
}

void MainDialog::set_topmost(bool on) {
    // The zeros for position and size are ignored because of the two SWP flags; only the stacking
    // order changes.
    SetWindowPos(hwnd(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    show_if(unpin_, on);
    show_if(pin_, !on);
}

} // namespace ds::gui::dialogs
