/*
 * Shows a small control window and turns its controls into calls on a bundle of callbacks it holds
 * by value. Buttons report through click callbacks, the colour depth arrives as a command message,
 * and the end button, the close button and a cancel all lead to the same question. Each callback
 * may be empty and is copied before it is tested and called.
 */
#include "gui/dialogs/guest_main_dialog.hpp"

#include "foundation/texts.hpp"
#include "gui/dialogs/login_dialog.hpp"
#include "gui/dialogs/main_dialog.hpp"
#include "gui/dialogs/message_box.hpp"

namespace ds::gui::dialogs {

namespace {

constexpr int width = 218, height = 225;
constexpr COLORREF white = RGB(255, 255, 255);
// these texts are German in every language
const std::wstring end_text = L"Blickrichtungswechsel beenden";
const std::wstring end_question_caption = L"Blickrichtungswechsel beenden?";
const std::wstring end_question_text = L"Möchten Sie den Blickrichtungswechsel wirklich rückgängig machen?";

int client_width(const window& w) { return static_cast<int>(w.client_rect().width()); }

} // namespace

// The base window exists before the members are built, so its client width can place the two pin
// buttons. They share one position, and only one of them is visible at a time.
GuestMainDialog::GuestMainDialog(const std::wstring& session_number, guest_main_dialog_callbacks callbacks)
    : Dialog(product_caption, 1, false, nullptr, true, true, GetSystemMetrics(SM_CXSCREEN) / 2 - 109,
             GetSystemMetrics(SM_CYSCREEN) / 2 - 112, width, height),
      callbacks_(std::move(callbacks)), unpin_(L"", {client_width(*this) - 69, 8}, 4, this),
      pin_(L"", {client_width(*this) - 69, 8}, 5, this),
      applications_(texts::main_dialog_text(3), {20, 50}, controls::Button::bsize::wide, this, true),
      depth_(25, 87, 168, 100, this, colour_depth_box_style, false, {}),
      end_(end_text, {20, 115}, controls::Button::bsize::wide, this, true),
      pause_(texts::main_dialog_text(16), {20, 150}, controls::Button::bsize::wide, this, true),
      session_(font_alignment_h::centre, this, texts::main_dialog_text(0) + L" " + session_number, 0, font::bold(),
               white, 20, 190, 175, 20) {
    pin_.hide();
    add_colour_depth_rows(depth_);
    // The rows have to be added before one of them can be selected.
    depth_.select(3);
    unpin_.set_click_callback([this] { pin(false); });
    pin_.set_click_callback([this] { pin(true); });
    applications_.set_click_callback([this] {
        const auto choose = callbacks_.choose_applications;
        if (choose) choose();
    });
    end_.set_click_callback([this] { confirm_end(); });
    pause_.set_click_callback([this] { toggle_pause(); });
    close_button().set_click_callback([this] { confirm_end(); });
    set_on_cancel([this] { confirm_end(); });
}

GuestMainDialog::~GuestMainDialog() { popups_.clear(); }

// The popups are dropped last, so they still exist while the callback runs.
void GuestMainDialog::hide() {
    Dialog::hide();
    const auto hidden = callbacks_.hidden;
    if (hidden) hidden();
    popups_.clear();
}

message_result GuestMainDialog::on_command(WPARAM wparam, LPARAM lparam) {
    // The high word is the notification and lparam the control that sent it. The row number is
    // cast straight to the colour depth, so the order of the rows must match that type's values.
    if (HIWORD(wparam) == CBN_SELCHANGE && reinterpret_cast<HWND>(lparam) == depth_.hwnd()) {
        const auto chosen = callbacks_.color_depth_chosen;
        if (chosen) chosen(static_cast<color_depth::type>(depth_.selection()));
        return {0, true};
    }
    return Dialog::on_command(wparam, lparam);
}

void GuestMainDialog::confirm_end() {
    MessageBoxAdvanced box(end_question_caption, end_question_text, MessageBoxAdvanced::yes_no);
    // Without these two buttons the question cannot be closed or minimised from its title.
    box.close_button().hide();
    box.minimise_button().hide();
    if (box.run() != result_yes) return;
    // Copied before close(), so that the call afterwards does not depend on this window's members.
    const auto end = callbacks_.end;
    close();
    if (end) end(client_type::guest);
}

void GuestMainDialog::toggle_pause() {
    const auto pause = callbacks_.pause_unpause;
    // Without a callback neither the state nor the button's text changes, so the window does not
    // claim a pause nobody carried out.
    if (!pause) return;
    paused_ = !paused_;
    pause_.set_text(texts::main_dialog_text(paused_ ? 17 : 16));
    pause(paused_);
}

void GuestMainDialog::pin(bool on) {
    // The two flags make the zeros for position and size meaningless; only the stacking order
    // changes. If the rethrow below throws, the buttons still show the former state.
    SetWindowPos(hwnd(), on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    rethrow_window_exception();
    if (on) {
        unpin_.show();
        pin_.hide();
    } else {
        pin_.show();
        unpin_.hide();
    }
}

} // namespace ds::gui::dialogs
