/*
 * Asks a participant whether its screen may be shown, and gives the presenter a small window to
 * end such a view. Both dialogs report through a callback from their creator. The request leads
 * every answer through decide(), which stores the result, finishes and then tells the callback;
 * the other only calls its callback and leaves its own closing to it.
 */
#include "gui/dialogs/switch_view.hpp"

#include "foundation/exception.hpp"
#include "foundation/texts.hpp"

#include <functional>
#include <iostream>

namespace ds::gui::dialogs {

namespace {

// the request's texts exist in German only: the other languages show them too
std::wstring request_text(int index) {
    const std::wstring own = texts::switch_view_request_text(index);
    if (!own.empty()) return own;
    return texts::switch_view_request_german_text(index);
}

// The extra 30 pixels make room for the recording notice at 160 to 190, which moves the buttons
// from 160 to 200. Height and button positions must change together.
int request_height(bool recorded) { return recorded ? 240 : 210; }

} // namespace

request_switch_view_dialog::request_switch_view_dialog(std::function<void(std::int32_t)> answer, bool recorded)
    : Dialog(request_text(4), 5, false, nullptr, true, true, (GetSystemMetrics(SM_CXSCREEN) - 418) / 2,
             (GetSystemMetrics(SM_CYSCREEN) - request_height(recorded)) / 2, 418, request_height(recorded)),
      answer_(std::move(answer)),
      question_(font_alignment_h::left, this, request_text(0), 0, font(), RGB(255, 255, 255), 100, 50, 288, 120),
      notice_(font_alignment_h::left, this, recorded ? request_text(5) : std::wstring(), 0, font::bold(),
              RGB(255, 255, 255), 100, 160, 288, 30),
      show_all_(request_text(1), {290, recorded ? 200 : 160}, controls::Button::bsize::text, this, true),
      choose_(request_text(2), {155, recorded ? 200 : 160}, controls::Button::bsize::text, this, true),
      refuse_(request_text(3), {20, recorded ? 200 : 160}, controls::Button::bsize::text, this, true) {
    show_all_.set_click_callback([this] { decide(show_all); });
    choose_.set_click_callback([this] { decide(choose); });
    refuse_.set_click_callback([this] { end_cancel(); });
    // Enter without a choice refuses, so nothing is shown by accident.
    set_default_button(&refuse_);
}

void request_switch_view_dialog::end_cancel() { decide(refuse); }

void request_switch_view_dialog::decide(std::int32_t d) {
    // Checked before the result is touched: without a callback the dialog stays unfinished.
    if (!answer_) {
        std::wcerr << L"Callback fun is empty in void ds::gui::dialogs::request_switch_view_dialog\n";
        throw std::bad_function_call();
    }
    // The result tells only refusal from consent; which consent it was reaches the callback alone.
    set_result(d == refuse ? result_cancel : result_ok);
    finish();
    // The callback may destroy the dialog, so a copy is called and the window is hidden only if it
    // still exists.
    const auto answer = answer_;
    answer(d);
    if (window::alive(this)) hide();
}

EndSwitchViewDialog::EndSwitchViewDialog(std::function<void()> end)
    : Dialog(texts::switch_view_text(0), 6, false, nullptr, true, true, 10, 10, 238, 169), end_(std::move(end)),
      text_(font_alignment_h::left, this, texts::switch_view_text(1), 0, font(), RGB(255, 255, 255), 30, 55, 178, 40),
      cancel_(texts::common_text(4), {70, 120}, controls::Button::bsize::text, this, true) {
    // Without a callback a click does nothing. The copy keeps the function alive if it destroys
    // this dialog.
    const auto ended = [this] {
        if (end_) {
            const auto end = end_;
            end();
        }
    };
    cancel_.set_click_callback(ended);
    close_button().set_click_callback(ended);
    set_default_button(&cancel_);
}

} // namespace ds::gui::dialogs
