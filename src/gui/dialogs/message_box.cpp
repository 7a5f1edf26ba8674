/*
 * Puts up to three buttons under a text, fits them to the requested layout and turns a press into
 * a callback, a result code or both. The constructor makes all three buttons first and then
 * relabels, moves or hides them. A wired button goes through its end_ method into answer(), which
 * runs the callback before it closes the box. Callers can block in run() and read the result, or
 * pass function objects and let those react.
 */
#include "gui/dialogs/message_box.hpp"

#include "foundation/texts.hpp"
#include "windows/system.hpp"

namespace ds::gui::dialogs {

namespace {
// The constructor centres the box with the literals 209 and 105, the halves of 418 and 210, so a
// new size needs new offsets there too.
constexpr int box_width = 418;
constexpr int box_height = 210;
// room for the check box below the buttons
constexpr int grown_height = 235;
} // namespace

MessageBoxAdvanced::MessageBoxAdvanced(const std::wstring& caption, const std::wstring& text, std::int32_t layout,
                                       bool modal, bool bold, std::function<void()> on_ok, std::function<void()> on_yes,
                                       std::function<void()> on_no, std::function<void()> on_cancel)
    : Dialog(caption, 3, modal, nullptr, true, false, GetSystemMetrics(SM_CXSCREEN) / 2 - 209,
             GetSystemMetrics(SM_CYSCREEN) / 2 - 105, box_width, box_height),
      text_(font_alignment_h::left, this, text, 0, bold ? font::bold() : font(), RGB(255, 255, 255), 100, 70, 293, 80),
      left_(texts::common_text(2), {60, 160}, controls::Button::bsize::text, this, true),
      middle_(texts::common_text(3), {175, 160}, controls::Button::bsize::text, this, true),
      right_(texts::common_text(4), {290, 160}, controls::Button::bsize::text, this, true),
      check_box_(L"", this, {}, 100, 195, 230, 15), on_ok_(std::move(on_ok)), on_yes_(std::move(on_yes)),
      on_no_(std::move(on_no)), on_cancel_(std::move(on_cancel)) {
    check_box_.hide();
    // The buttons call the virtual end_ methods and not the stored functions, so a press also sets
    // the result and closes the box when the caller passed no function.
    const auto ok = [this] { end_ok(); };
    const auto yes = [this] { end_yes(); };
    const auto no = [this] { end_no(); };
    const auto cancel = [this] { end_cancel(); };
    switch (layout) {
    // Only Cancel is wired here; the OK button comes from the shared code below, which hides the
    // right button for the plain OK layout alone.
    case ok_cancel:
        right_.set_click_callback(cancel);
        [[fallthrough]];
    case MessageBoxAdvanced::ok:
        middle_.set_text(texts::common_text(1));
        middle_.move_to({157, 160});
        middle_.set_click_callback(ok);
        set_default_button(&middle_);
        set_on_cancel({});
        left_.hide();
        if (layout == MessageBoxAdvanced::ok) right_.hide();
        break;
    case MessageBoxAdvanced::yes:
        middle_.set_text(texts::common_text(2));
        middle_.set_click_callback(yes);
        set_default_button(&middle_);
        set_on_cancel({});
        left_.hide();
        right_.hide();
        break;
    case yes_no:
        left_.move_to({158, 160});
        middle_.move_to({283, 160});
        left_.set_click_callback(yes);
        middle_.set_click_callback(no);
        set_default_button(&left_);
        // With no Cancel button in this layout, the cancel action is No: it runs on_no_ and gives
        // result_no.
        set_on_cancel(no);
        right_.hide();
        break;
    case yes_no_cancel:
        left_.set_click_callback(yes);
        middle_.set_click_callback(no);
        right_.set_click_callback(cancel);
        set_default_button(&left_);
        set_on_cancel(cancel);
        break;
    default:
        // an unknown layout shows no answer but the close button
        left_.hide();
        middle_.hide();
        right_.hide();
        set_on_cancel({});
        break;
    }
    BringWindowToTop(hwnd());
    SetFocus(hwnd());
    SetActiveWindow(hwnd());
    rethrow_window_exception();
}

MessageBoxAdvanced::~MessageBoxAdvanced() = default;

// The check box ends at 195 + 15 = 210, the bottom edge of the original box, so the box must grow
// before it is shown. A further call replaces text and function but does not resize again.
void MessageBoxAdvanced::set_check_box(const std::wstring& text, std::function<void(bool)> changed) {
    if (!grown_) {
        grown_ = true;
        resize_dialog(box_width, grown_height);
    }
    check_box_.set_text(text);
    check_box_.set_change_callback(std::move(changed));
    check_box_.show();
}

void MessageBoxAdvanced::set_yes_text(const std::wstring& text) { left_.set_text(text); }
void MessageBoxAdvanced::set_no_text(const std::wstring& text) { middle_.set_text(text); }

void MessageBoxAdvanced::show() {
    make_topmost();
    window::show();
    invalidate_rect(hwnd());
}

// The callback may destroy this box. It therefore runs from a local copy, since f refers to a
// member that would die with the box, and alive() is asked before any member is touched again. If
// the callback throws, the lines after it are skipped and the box stays hidden without having been
// finished.
void MessageBoxAdvanced::answer(const std::function<void()>& f, std::int32_t result) {
    if (f) {
        hide();
        const auto call = f;
        call();
        if (!window::alive(this)) return;
    }
    if (result != result_open) set_result(result);
    finish();
    send_message(WM_CLOSE, 0, 0);
}

void MessageBoxAdvanced::end_ok() { answer(on_ok_, result_ok); }
void MessageBoxAdvanced::end_yes() { answer(on_yes_, result_yes); }
void MessageBoxAdvanced::end_no() { answer(on_no_, result_no); }
// Cancel leaves the result open: callers read 4 as dismissed
void MessageBoxAdvanced::end_cancel() { answer(on_cancel_, result_open); }

// The function captures nothing and makes a new box for each failure, so it can stay registered
// for as long as the program runs.
void report_shell_failures_in_message_box() {
    set_message_box_function([](const std::wstring& caption, const std::wstring& message) {
        MessageBoxAdvanced box(caption, message, MessageBoxAdvanced::ok, true);
        box.run();
    });
}

void show_error_message(const std::wstring& text) {
    MessageBoxAdvanced box(texts::error_occurred_text(), text, MessageBoxAdvanced::ok, true);
    box.run();
}

} // namespace ds::gui::dialogs
