/*
 * Collects the values for starting or joining a session and hands them to one of two callbacks,
 * while a third takes over after a cancel. The chosen mode decides which fields show, what the
 * connect button says and which callback gets the values; apply_mode keeps all this in step with
 * host_mode_. A connect stores the name, validates, marks the dialog finished and only then calls
 * out. Both automatic modes choose their mode first, lock the fields and fill them last, because
 * entering guest mode can empty the session field.
 */
#include "gui/dialogs/login_dialog.hpp"

#include "foundation/config.hpp"
#include "foundation/login_values.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"

#include <iostream>

namespace ds::gui::dialogs {

namespace {
constexpr COLORREF white = RGB(255, 255, 255);
constexpr DWORD field_style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
constexpr int guest_item = 0;
constexpr int host_item = 1;
// the field limits of the dialog
constexpr WPARAM session_chars = 14, name_chars = 25, password_chars = 20;

// The division drops the half pixel: a width of 418 on a screen of 1920 gives 751. A size larger
// than the total gives a negative position.
int centred(int total, int size) { return (total - size) / 2; }

// The high-speed check box: one line where its text fits, else as many as it needs, ending
// above the buttons (the session-number row it shares the mode with is hidden then).
constexpr int high_speed_top = 376, high_speed_width = 360, high_speed_height = 15, buttons_top = 400;
// The text wraps in what the box leaves beside its tick, so text_left is taken off the width. The
// result is never below the one-line height of 15.
int high_speed_lines_height() {
    const long needed = controls::wrapped_text_height(font(), texts::login_dialog_text(12),
                                                      high_speed_width - controls::CheckBox::text_left);
    return static_cast<int>(needed > high_speed_height ? needed : high_speed_height);
}
// A height of 15 would allow 382, so the usual 376 stays. A height of 40 gives 357, which ends at
// 397, three pixels above the buttons; the top starts to move up once the height exceeds 21.
int high_speed_top_for(int height) {
    const int latest = buttons_top - 3 - height;
    return latest < high_speed_top ? latest : high_speed_top;
}
} // namespace

// The Dialog base is constructed before the controls, so their initialisers can ask it for
// client_rect(). The check box works out its height twice because its top depends on it.
LoginDialog::LoginDialog(connect_host_fn connect_host, connect_guest_fn connect_guest, std::function<void()> cancel)
    : Dialog(product_caption + texts::login_dialog_text(17), 0, true, nullptr, false, true,
             centred(GetSystemMetrics(SM_CXSCREEN), width), centred(GetSystemMetrics(SM_CYSCREEN), height), width, height),
      connect_host_(std::move(connect_host)), connect_guest_(std::move(connect_guest)), cancel_(std::move(cancel)),
      // ends before the combo box, which begins at w/2 + 2
      heading_(font_alignment_h::left, this, texts::login_dialog_text(4), 0, font(), white, 30, 208,
               client_rect().width() / 2 - 30, 15),
      mode_(client_rect().width() / 2 + 2, 205, client_rect().width() / 2 - 30, 150, this, CBS_DROPDOWNLIST, false, {}),
      hint_(font_alignment_h::left, this, L"", 0, font(), white, 30, 245, 358, 40),
      session_label_(font_alignment_h::left, this, texts::login_dialog_text(5), 0, font(), white, 30, 287,
                     client_rect().width() / 2 - 30, 15),
      session_(client_rect().width() / 2 + 2, 285, client_rect().width() / 2 - 30, 20, field_style, this, false),
      name_label_(font_alignment_h::left, this, texts::login_dialog_text(6), 0, font(), white, 30, 317,
                  client_rect().width() / 2 - 30, 25),
      name_(client_rect().width() / 2 + 2, 315, client_rect().width() / 2 - 30, 20, field_style, this, false),
      password_label_(font_alignment_h::left, this, texts::login_dialog_text(7), 0, font(), white, 30, 348,
                      client_rect().width() / 2 - 30, 20),
      password_(client_rect().width() / 2 + 2, 345, client_rect().width() / 2 - 30, 20, field_style | ES_PASSWORD, this,
                false),
      high_speed_(texts::login_dialog_text(12), this, [](bool on) { config::instance().set_high_speed_mode(on); }, 30,
                  high_speed_top_for(high_speed_lines_height()), high_speed_width, high_speed_lines_height()),
      connect_(texts::login_dialog_text(9), {client_rect().width() - 260, 400}, controls::Button::bsize::text, this, true),
      cancel_button_(texts::common_text(4), {client_rect().width() - 136, 400}, controls::Button::bsize::text, this,
                     true) {
    // EM_LIMITTEXT limits what the user types or pastes, not what the program puts into the field.
    session_.send_message(EM_LIMITTEXT, session_chars, 0);
    name_.send_message(EM_LIMITTEXT, name_chars, 0);
    password_.send_message(EM_LIMITTEXT, password_chars, 0);
    password_.password_mode(true);
    // The order matters: the first row must be guest_item and the second host_item, since
    // apply_mode compares row numbers.
    mode_.add(texts::login_dialog_text(11));
    mode_.add(texts::login_dialog_text(13));
    // Selecting a row from code sends no CBN_SELCHANGE, so apply_mode has to be called by hand to
    // bring the fields into line.
    mode_.select(guest_item);
    apply_mode(guest_item);

    std::wstring saved = config::instance().get_username();
    // With no stored name, the name of the current user is offered.
    if (saved.empty()) saved = current_user_name();
    name_.set_text(saved);

    connect_.set_click_callback([this] { cmdConnect(); });
    cancel_button_.set_click_callback([this] { end_cancel(); });
    set_default_button(&connect_);
    set_on_cancel([this] { end_cancel(); });
    set_message_handler(WM_COMMAND, [this](window&, WPARAM wparam, LPARAM lparam) -> message_result {
        // Only a changed selection in the mode box is handled here. Other commands must go on to
        // on_command, which would otherwise not see them.
        if (HIWORD(wparam) == CBN_SELCHANGE && reinterpret_cast<HWND>(lparam) == mode_.hwnd()) {
            apply_mode(mode_.selection());
            return {0, true};
        }
        return on_command(wparam, lparam);
    });
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::hide() { Dialog::hide(); }

void LoginDialog::on_close() { cancelled(); }

void LoginDialog::end_cancel() { cancelled(); }

// Window close, Escape and the Cancel button all end here. The handler is called last and through
// a local copy, so the function object survives even if the handler destroys this dialog.
void LoginDialog::cancelled() {
    set_result(result_cancel);
    finish();
    Dialog::hide();
    if (cancel_) {
        std::wcerr << L"NO ERROR: on_cancel fun defined\n";
        const auto cancel = cancel_;
        cancel();
    } else {
        std::wcerr << L"ERROR: no on_cancel fun defined\n";
    }
}

// Every row other than host_item counts as guest, also the -1 of a combo box without a selection.
void LoginDialog::apply_mode(int item) {
    if (item == host_item) {
        high_speed_.show();
        session_label_.hide();
        session_.hide();
        connect_.set_text(texts::login_dialog_text(10));
        hint_.set_text(L"");
        // validate and cmdConnect go by this flag and not by the combo box, so it must change
        // together with the visible fields.
        host_mode_ = true;
        return;
    }
    // unchecking tells the settings too
    if (high_speed_.is_checked()) high_speed_.set_checked(false);
    high_speed_.hide();
    session_label_.show();
    session_.show();
    session_.password_mode(false);
    connect_.set_text(texts::login_dialog_text(9));
    hint_.set_text(texts::login_dialog_text(2));
    // A valid number survives a change of mode and back; a half-typed one is cleared.
    if (!is_valid_session_number(session_.get_text())) session_.set_text(L"");
    host_mode_ = false;
}

// While the box runs the login is disabled, so no second connect can be started beneath it.
void LoginDialog::refuse(const std::wstring& caption, const std::wstring& text) {
    enable(false);
    // enabled again however the box ends: a disabled login takes no input at all
    try {
        MessageBoxAdvanced box(caption, text, MessageBoxAdvanced::ok, true);
        box.run();
    } catch (...) {
        enable(true);
        throw;
    }
    enable(true);
}

// Stops at the first bad value, so one attempt shows at most one box. The session number is
// skipped for a host, whose field is hidden; the password is not checked, so an empty one passes.
bool LoginDialog::validate() {
    if (!host_mode_ && !is_valid_session_number(session_.get_text())) {
        refuse(texts::login_dialog_text(19), texts::login_dialog_text(18));
        return false;
    }
    if (!is_valid_user_name(name_.get_text())) {
        refuse(texts::login_dialog_text(23), texts::login_dialog_text(22));
        return false;
    }
    return true;
}

void LoginDialog::cmdConnect() {
    std::wcout << L"void ds::gui::dialogs::LoginDialog::cmdConnect() called\n";
    const std::wstring name = name_.get_text();
    // kept even when it is refused below: the user finds it again next time (the fixed name of
    // an automatic mode is none of the user's)
    if (!automatic_) config::instance().set_username(name);
    if (!validate()) return;
    // The result is set before the callback runs. The dialog is not hidden here; that is left to
    // the callback.
    set_result(result_ok);
    finish();
    const std::wstring password = password_.get_text();
    if (host_mode_) {
        if (connect_host_) connect_host_(name, password);
    } else if (connect_guest_) {
        // The dereference relies on validate having accepted this same field in guest mode.
        connect_guest_(name, *session_number_of(session_.get_text()), password);
    }
}

// Setting automatic_ also keeps cmdConnect from storing the fixed name over the user's own.
void LoginDialog::fix_values() {
    automatic_ = true;
    mode_.enable(false);
    session_.enable(false);
    name_.enable(false);
    password_.enable(false);
}

// Should the dialog come back (after an error, a cancelled start), its button starts the support
// session again: a presenter's, not a participant's with no session number.
void LoginDialog::setup_support_mode() {
    // select changes only the visible row; apply_mode is what sets host_mode_ and shows the
    // matching fields.
    mode_.select(host_item);
    apply_mode(host_item);
    fix_values();
    high_speed_.enable(false);
    name_.set_text(config::support_user_name);
    password_.set_text(L"5182736"); // a placeholder: the session password comes from the settings
}

// the fixed session is in the field, so that Join joins it again
void LoginDialog::setup_autostart_mode() {
    // The mode comes before the session number, because apply_mode clears a field whose content is
    // not valid.
    mode_.select(guest_item);
    apply_mode(guest_item);
    fix_values();
    session_.set_text(config::autostart_session_number);
    name_.set_text(config::autostart_user_name);
}

} // namespace ds::gui::dialogs
