/*
 * Puts up the program's small windows: the failed connection, a long text, two waits with moving
 * dots, the end of a session, the update offer and a toast for new participants. Where a dialog
 * has an answer, a click handler stores it with set_result, then calls finish and, but for the
 * retry, hide. The two waits report a cancel through a callback that their creator hands in. Three
 * windows are driven by WM_TIMER: each handler compares the timer's id and passes one tick to
 * tick() or step(), which redraws from a counter.
 */
#include "gui/dialogs/small_dialogs.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/proxydialog.hpp"
#include "gui/rules/link_target.hpp"
#include "gui/shell_opener.hpp"

#include <iostream>

namespace ds::gui::dialogs {

namespace {

constexpr const char* log_file = "gui\\dialogs\\small_dialogs";
constexpr COLORREF white = RGB(255, 255, 255);
constexpr const wchar_t* product_title = L"Zentrova 3.4.6";

// These two give the size of the primary screen. The constructors subtract half the dialog's own
// size, as in screen_width() / 2 - 209 for a width of 418, so a changed size needs a changed
// offset.
int screen_width() { return GetSystemMetrics(SM_CXSCREEN); }
int screen_height() { return GetSystemMetrics(SM_CYSCREEN); }

// An empty title is replaced, any other is used as it stands.
std::wstring or_product(const std::wstring& title) { return title.empty() ? product_title : title; }

// an edit control breaks lines only at "\r\n"
std::wstring with_crlf(const std::wstring& text) {
    // A "\n" gets a "\r" only if none stands before it, so text that already has "\r\n" is not
    // doubled: "a\nb\r\nc" becomes "a\r\nb\r\nc". A lone "\r" is copied unchanged. The reserved
    // size is only a lower bound, as each added "\r" lengthens the result.
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

// n must not be negative: the cast would turn it into a huge length and the string's constructor
// would throw. The counters passed here run from 0 to max_dots.
std::wstring dot_text(int n) { return std::wstring(static_cast<std::size_t>(n), L'.'); }

// The connection-failed label at (80, 50, 155 x 45), grown upwards where its text needs more
// lines, never into the title bar nor down onto the retry button.
constexpr int failed_text_bottom = 95, failed_text_width = 155, below_title_bar = 36;
// The same string is measured in failed_text_top() and shown by the label, so a new wording moves
// the label by itself.
const std::wstring failed_text = L"Es konnte keine Verbindung mit dem Internet hergestellt werden.";
int failed_text_top() {
    const long needed = controls::wrapped_text_height(font(), failed_text, failed_text_width);
    // The bottom edge stays at 95 and only the top moves. A needed height of 30 counts as 45 and
    // gives top 50, 54 gives 41, and 60 would give 35, which the next line raises to 36.
    const long top = failed_text_bottom - (needed > 45 ? needed : 45);
    return static_cast<int>(top < below_title_bar ? below_title_bar : top);
}

// The connect dialog's message at (60, 50, 200 x 40), widened (rightwards to the frame, then
// leftwards) so that the message with all its dots stays on the lines it starts on.
constexpr int connect_width = 300, connect_text_left = 60, connect_text_width = 200, connect_margin = 14;
struct span {
    int left, width;
};
// The constructor calls this twice, once for the left edge and once for the width, so it must give
// the same answer for the same message.
span connect_text_span(const std::wstring& message) {
    // Measured with all max_dots dots, not with those shown at the moment, so the label keeps its
    // place while the dots come and go.
    const long needed = controls::single_line_width(font(), message + dot_text(max_dots)) + 2;
    if (needed <= connect_text_width) return {connect_text_left, connect_text_width};
    // The widest label is 300 - 2 * 14 = 272. A needed width of 220 ends at 280 and keeps left at
    // 60; 240 would end at 300, beyond 286, so left becomes 46; 400 is cut to 272 with left at 14.
    const int widest = connect_width - 2 * connect_margin;
    const int width = static_cast<int>(needed < widest ? needed : widest);
    const int left = connect_text_left + width > connect_width - connect_margin ? connect_width - connect_margin - width
                                                                                : connect_text_left;
    return {left, width};
}

} // namespace

// ---- connection failed

connection_failed_dialog::connection_failed_dialog(const std::wstring& diagnosis)
    : Dialog(L"Zentrova - Fehler", 13, true, nullptr, true, true, screen_width() / 2 - 125, screen_height() / 2 - 127,
             250, 255),
      diagnosis_(diagnosis),
      text_(font_alignment_h::left, this, failed_text, 0, font(), white, 80, failed_text_top(), failed_text_width,
            failed_text_bottom - failed_text_top()),
      retry_(L"Wiederholen", {36, 100}, controls::Button::bsize::wide, this, true),
      settings_(L"Einstellungen", {36, 135}, controls::Button::bsize::wide, this, true),
      diagnosis_button_(L"Diagnose", {36, 170}, controls::Button::bsize::wide, this, true),
      quit_(L"Beenden", {36, 205}, controls::Button::bsize::wide, this, true) {
    // the retry leaves the box up until the caller's next window shows: hidden now, it would hand
    // the activation to another program's window
    retry_.set_click_callback([this] {
        set_result(result_ok);
        finish();
    });
    // Unlike the retry, quitting also hides the box. The result is stored before finish(), so it
    // is in place when the run ends.
    quit_.set_click_callback([this] {
        set_result(result_cancel);
        finish();
        hide();
    });
    diagnosis_button_.set_click_callback([this] { show_diagnosis(); });
    settings_.set_click_callback([this] { change_settings(); });
}

void connection_failed_dialog::show_diagnosis() {
    // out of sight while the diagnosis is read, then back: this dialog's run goes on
    hide_for_a_while();
    {
        // The box lives in a block of its own, so its window is destroyed before show() brings
        // this dialog back.
        textbox_dialog box(L"Diagnose von Verbindungsproblemem",
                           L"Hier k\u00F6nnen Sie sehen, auf welchen Wegen versucht wurde die Verbindung aufzubauen und "
                           L"an welcher Stelle der Verbindungsaufbau gescheitert ist. ",
                           diagnosis_);
        box.run();
    }
    show();
}

// The proxy dialog's result decides how this goes on: a cancel brings the box back with its run
// still going, any other answer ends the run without set_result or finish.
void connection_failed_dialog::change_settings() {
    hide_for_a_while();
    std::int32_t answer = result_open;
    {
        ProxyDialog proxy;
        answer = proxy.run();
    }
    // Reached after the proxy dialog is destroyed, so the two are not on the screen together.
    if (answer == result_cancel) {
        show();
        return;
    }
    // the new settings are tried at once: the run ends with the result still open
    hide();
}

// ---- text box

textbox_dialog::textbox_dialog(const std::wstring& title, const std::wstring& heading, const std::wstring& body)
    : Dialog(title, 5, true, nullptr, true, true, screen_width() / 2 - 350, screen_height() / 2 - 250, 700, 500),
      heading_(font_alignment_h::left, this, heading, 0, font(), white, 25, 50, 650, 40),
      body_(25, 90, 650, 350, 0x50A11044, this, true),
      ok_(texts::common_text(1), {570, 455}, controls::Button::bsize::text, this, true) {
    // The body may come with bare "\n" line ends, which the edit control would not break at.
    body_.set_text(with_crlf(body));
    // Ok, the close button and Escape do the same: they hide the box and store no result, as there
    // is nothing to decide.
    ok_.set_click_callback([this] { hide(); });
    close_button().set_click_callback([this] { hide(); });
    set_on_cancel([this] { hide(); });
    set_default_button(&ok_);
}

// ---- connecting

connect_dialog::connect_dialog(const std::wstring& title, const std::wstring& message, std::function<void()> on_cancel)
    : Dialog(title, 300, 140, nullptr, true), message_(message), on_cancel_(std::move(on_cancel)),
      message_label_(font_alignment_h::left, this, message, 0, font(), white, connect_text_span(message).left, 50,
                     connect_text_span(message).width, 40),
      cancel_(L"Abbrechen", {95, 90}, controls::Button::bsize::text, this, true), timer_(hwnd(), 500) {
    cancel_.set_click_callback([this] { cancel(); });
    // Only this dialog's own timer moves the dots; a WM_TIMER with another id is reported as not
    // handled.
    set_message_handler(WM_TIMER, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        if (wparam != timer_.id()) return {0, false};
        tick();
        return {0, true};
    });
}

// The counter runs 0, 1 up to 10 and back to 0, so a cycle takes 11 ticks, 5.5 seconds at 500 ms.
// The text is rebuilt from message_ on each tick, so dots never pile up.
void connect_dialog::tick() {
    counter_ = next_dot_count(counter_);
    message_label_.set_text(message_ + dot_text(counter_));
}

void connect_dialog::end_cancel() { cancel(); }

// The result is stored and the window is hidden before the callback runs, so the callback finds
// the dialog already finished. A missing callback is an error here and throws, but only after
// those steps.
void connect_dialog::cancel() {
    set_result(result_cancel);
    finish();
    hide();
    if (!on_cancel_) throw ds::exception(L"connect_dialog: on_cancel fun is 0!");
    // The callback may destroy this dialog and on_cancel_ with it. The local copy keeps the
    // function alive until it returns, and no member may be used after the call.
    const auto cancelled = on_cancel_;
    cancelled();
}

// ---- receiving

ReceiveBufferDialog::ReceiveBufferDialog(const std::wstring& title, std::function<void()> on_cancel)
    : Dialog(or_product(title), 8, false, nullptr, true, true, screen_width() / 2 - 209, screen_height() / 2 - 85, 418,
             170),
      on_cancel_(std::move(on_cancel)),
      waiting_(font_alignment_h::left, this, texts::receive_buffer_dialog_text(0), 0, font(), white, 40, 50, 358, 15),
      receiving_(font_alignment_h::left, this, texts::receive_buffer_dialog_text(1), 0, font(), white, 40, 75, 358, 15),
      cancel_(texts::common_text(4), {290, 125}, controls::Button::bsize::text, this, true), timer_(hwnd(), 1000) {
    // The Cancel button and the close button share end_cancel() with the virtual ways of closing,
    // so the callback is told in each case.
    cancel_.set_click_callback([this] { end_cancel(); });
    close_button().set_click_callback([this] { end_cancel(); });
    set_default_button(&cancel_);
    set_message_handler(WM_TIMER, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        if (wparam != timer_.id()) return {0, false};
        tick();
        return {0, true};
    });
}

// One step a second. The base text is fetched again and the dots are appended to it, not to what
// the label shows.
void ReceiveBufferDialog::tick() {
    counter_ = next_dot_count(counter_);
    receiving_.set_text(texts::receive_buffer_dialog_text(1) + dot_text(counter_));
}

// This neither hides the dialog nor stores a result: taking the window down is left to the
// callback. Without a callback nothing happens, whereas connect_dialog throws.
void ReceiveBufferDialog::end_cancel() {
    if (on_cancel_) {
        // Copied for the same reason as in connect_dialog::cancel(): the callback may drop the
        // notice that owns this dialog.
        const auto cancelled = on_cancel_;
        cancelled();
    }
}

// the dialog is the only window the participant sees while the picture is awaited: closing it is
// giving up the wait, whichever way
void ReceiveBufferDialog::on_close() { end_cancel(); }

namespace {

// Adapts the dialog to the waiting_notice interface and owns it. There is no modal run: the dialog
// is shown by the constructor and its window lasts as long as the notice.
class receive_buffer_waiting_notice final : public waiting_notice {
public:
    receive_buffer_waiting_notice(const std::wstring& title, std::function<void()> on_cancel)
        : dialog_(title, std::move(on_cancel)) {
        dialog_.show();
    }
    // Only hides: the dialog and its timer live on until the notice is destroyed.
    void hide() override { dialog_.hide(); }

private:
    ReceiveBufferDialog dialog_;
};

} // namespace

std::unique_ptr<waiting_notice> receive_buffer_notice(const std::wstring& title, std::function<void()> on_cancel) {
    return std::make_unique<receive_buffer_waiting_notice>(title, std::move(on_cancel));
}

// ---- session closed

CloseSessionDialog::CloseSessionDialog(const customization_texts& session, std::shared_ptr<bitmap> logo)
    : Dialog(session.title, 7, true, nullptr, false, true, screen_width() / 2 - 209, screen_height() / 2 - 175, 418, 351),
      logo_(logo ? std::move(logo) : cached_bitmap(147)),
      closed_(font_alignment_h::centre, this, texts::close_session_dialog_text(0), 0, font(), white, 30, 50, 358, 15),
      // ends where the web link begins
      text_(font_alignment_h::centre, this, session.text, 0, font(), white, 30, 225, 358, 25),
      web_(30, 250, 358, 15, this, session.link.empty() ? texts::close_session_dialog_text(2) : session.link,
           font_alignment_h::centre, {}),
      mail_(30, 270, 358, 15, this, session.mail, font_alignment_h::centre, {}),
      close_(texts::common_text(5), {154, 300}, controls::Button::bsize::text, this, true) {
    logger::instance().debug_at(log_file, __func__, __LINE__) << "CTOR: CloseSessionDialog\n";
    // The Close button and Escape send WM_CLOSE, so they take the same path as a close that comes
    // from the system.
    const auto closing = [this] { send_message(WM_CLOSE, 0, 0); };
    close_.set_click_callback(closing);
    set_on_cancel(closing);
    set_default_button(&close_);
}

message_result CloseSessionDialog::on_paint(paint_guard& paint) {
    // The base paints first, since the logo is drawn over its background.
    const message_result base = Dialog::on_paint(paint);
    if (!logo_) return base;
    device_context memory = device_context::compatible_with(paint.dc().hdc());
    // Declared after the memory context and so destroyed before it: the selection ends while the
    // context still exists.
    selected_object selection = memory.select(logo_->handle());
    // Centres the logo: 200 pixels wide in a client area of 418 it starts at 109. It is copied
    // unscaled from y = 85, so one taller than 140 reaches the session's text at 225.
    const long x = client_rect().width() / 2 - logo_->width() / 2;
    bitblt(paint.dc().hdc(), static_cast<int>(x), 85, logo_->width(), logo_->height(), memory.hdc(), 0, 0, SRCCOPY);
    return base;
}

// ---- update

UpdateDialog::UpdateDialog(bool required)
    : Dialog(texts::update_dialog_text(4), 5, true, nullptr, false, true, (screen_width() - 418) / 2,
             (screen_height() - 210) / 2, 418, 210),
      text_(font_alignment_h::left, this, texts::update_dialog_text(required ? 1 : 0), 0, font(), white, 100, 70, 288, 80),
      first_(texts::update_dialog_text(2), {100, 160}, controls::Button::bsize::text, this, true),
      second_(texts::update_dialog_text(3), {220, 160}, controls::Button::bsize::text, this, true),
      third_(texts::update_dialog_text(2), {client_rect().width() / 2 - 55, 160}, controls::Button::bsize::text, this,
             true) {
    // All three buttons are built in either case and the unused ones are hidden. A required update
    // leaves just the middle button and an empty cancel action, so go_on() is not connected to
    // anything.
    if (required) {
        first_.hide();
        second_.hide();
        third_.set_click_callback([this] { update_now(); });
        set_default_button(&third_);
        set_on_cancel({});
    } else {
        third_.hide();
        first_.set_click_callback([this] { update_now(); });
        second_.set_click_callback([this] { go_on(); });
        set_default_button(&first_);
        // For an optional update, cancelling counts as continuing with the present version.
        set_on_cancel([this] { go_on(); });
    }
}

// The result is result_yes even if no page can be opened; a bad address is only reported on the
// error stream.
void UpdateDialog::update_now() {
    set_result(result_yes);
    finish();
    hide();
    // the page comes from the settings: only a web address goes to the shell
    const std::wstring page = config::instance().get_download_page();
    const std::optional<std::wstring> target = controls::link_target(page);
    // A mail link is a valid link target but no download page, so it is turned away too. compare()
    // accepts targets shorter than seven characters, which simply differ.
    if (target && target->compare(0, 7, L"mailto:") != 0) open_in_shell(*target);
    else std::wcerr << L"UpdateDialog: the download page is no web address: \"" << page << L"\"\n";
}

void UpdateDialog::go_on() {
    set_result(result_no);
    finish();
    hide();
}

// ---- participants joined

UserJoinedLeftDialog::UserJoinedLeftDialog(const std::wstring& title)
    : Dialog(or_product(title), 8, false, nullptr, true, true, screen_width() / 2 - 209, screen_height() / 2 - 85, 418,
             170),
      heading_(font_alignment_h::left, this, texts::user_joined_dialog_text(0), 0, font(), white, 40, 50, 358, 15),
      names_(font_alignment_h::left, this, L"", 0, font(), white, 40, 75, 358, 75),
      cancel_(texts::common_text(4), {290, 125}, controls::Button::bsize::text, this, true) {
    close_button().hide();
    minimise_button().hide();
    cancel_.hide();
    // a notice: clicking it must not take the activation from the presenter's window
    set_long(GWL_EXSTYLE, GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
    set_on_cancel([this] { hide(); });
    // timer_ is empty while the toast rests, so it is tested before its id is read.
    set_message_handler(WM_TIMER, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        if (!timer_ || wparam != timer_->id()) return {0, false};
        step();
        return {0, true};
    });
}

// Names that arrive while the toast is up are added below those shown; once it has gone, the next
// name starts a new list.
void UserJoinedLeftDialog::add_name(const std::wstring& name) {
    const std::wstring line = texts::user_joined_dialog_text(1) + name + L"\n";
    names_.set_text(counter_ != 0 ? names_.text() + line : line);
    ShowWindow(hwnd(), SW_SHOWNOACTIVATE);
    rethrow_window_exception();
    // Undoes a fade that may have begun.
    set_alpha(254);
    // while it slides up it keeps sliding; shown or fading, the hold starts again
    if (counter_ == 0) counter_ = 160;
    else if (counter_ <= 139) counter_ = 139;
    // A running timer is kept, so further names do not disturb its rhythm.
    if (!timer_) timer_.emplace(hwnd(), 25);
    // The first step is taken at once, so a new toast gets its place without waiting for the
    // timer.
    step();
    invalidate_rect(hwnd());
}

// The counter runs down from 160: 160 to 140 slides up, 139 to 50 holds for about 2.25 seconds, 49
// to 1 fades, and 0 hides the window and drops the timer.
void UserJoinedLeftDialog::step() {
    if (counter_ == 0) {
        window::hide();
        timer_.reset();
        return;
    }
    if (counter_ < 50) {
        // The alpha falls from 250 at 49 to 10 at 1, in steps of 5.
        set_alpha(static_cast<BYTE>(counter_ * 5 + 5));
    } else if (counter_ > 139) {
        // above the task bar, wherever it is: the work area
        RECT work{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) work = RECT{0, 0, screen_width(), screen_height()};
        // The toast rises 8.5 pixels a step. With the work area ending at 1040, y goes from 1038
        // at 160 to 868 at 140, which leaves 2 pixels below its height of 170.
        const long y = work.bottom - 172 + static_cast<long>((static_cast<long>(counter_) - 140) * 0.05 * 170);
        const long x = work.right - 420;
        move({x, y}, size());
        invalidate_rect(hwnd());
    }
    // Zero has returned above, so the unsigned counter cannot wrap.
    --counter_;
}

} // namespace ds::gui::dialogs
