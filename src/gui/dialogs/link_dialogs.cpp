/*
 * Builds the dialogs that send a link or clipboard text to participants, and those that ask a
 * receiver before a link is opened or a text is taken. The outgoing ones share a base that holds
 * the recipient choice, the buttons and the send function; each derived constructor wires the send
 * button to its own routine, which confirms a send to everybody, reads the recipient and calls
 * that function. Recipient key 0 means everybody throughout. The incoming ones act through a
 * callback given at construction, called on acceptance and not on a refusal. Clipboard opening
 * goes through one retry helper, used for both reading and writing.
 */
#include "gui/dialogs/link_dialogs.hpp"

#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/rules/link_target.hpp"
#include "gui/rules/transfer_rules.hpp"
#include "gui/shell_opener.hpp"
#include "windows/gdi.hpp"

#include <iostream>

namespace ds::gui::dialogs {

namespace {

constexpr int outgoing_width = 418, outgoing_height = 340;
constexpr int incoming_width = 418, incoming_height = 210;
// the link prompt has a line more: the host the link opens
constexpr int link_prompt_height = 235;
constexpr COLORREF white = RGB(255, 255, 255);

// Another program may hold the clipboard for a moment: a few tries before giving up.
std::unique_ptr<clipboard_guard> open_clipboard_retrying(HWND owner) {
    // Five attempts have four pauses of 20 ms between them, so a clipboard that stays held blocks
    // the calling thread for about 80 ms before null comes back.
    constexpr int tries = 5;
    for (int i = 0;; ++i) {
        try {
            return std::make_unique<clipboard_guard>(owner);
        } catch (const ds::exception&) {
            // The last failure leaves here, before the pause, and turns the exception into a null
            // result that callers must test.
            if (i + 1 == tries) return nullptr;
        }
        Sleep(20);
    }
}

// Asks before something goes to everybody. The check box reports its state through set_ignored,
// which lets the caller store that the question is no longer wanted. Only result_no holds the
// sending back.
bool confirm_to_all(const std::wstring& caption, const std::wstring& text, const std::wstring& check,
                    const std::function<void(bool)>& set_ignored) {
    MessageBoxAdvanced box(caption, text, MessageBoxAdvanced::yes_no, true);
    box.set_check_box(check, set_ignored);
    return box.run() != result_no;
}

// what the prompt is made for has passed the check: nothing else could be opened by it
const std::wstring& checked_target(const std::wstring& target) {
    // The target must already be in the form the check produces: running the check again has to
    // give back the same string. A raw received link that the check would alter or reject throws
    // here, so the constructor fails and no prompt exists for it.
    if (controls::received_link_target(target) != target) throw ds::exception(L"IncomingLinkDialog: not a link it opens");
    return target;
}

} // namespace

// Reports failure by its return value: a clipboard that stays held and a failed write both end as
// false, and no ds::exception leaves. The guard lives until the end of the try block, so the
// clipboard is still open while the text is written.
bool set_clipboard_text_retrying(HWND owner, const std::wstring& text) {
    try {
        const auto opened = open_clipboard_retrying(owner);
        if (!opened) throw ds::exception(L"OpenClipboard() failed!");
        set_clipboard_text(text);
        return true;
    } catch (const ds::exception& e) {
        // what a participant received stays out of the log: its length only
        std::wcerr << L"Unable to set clipboard data. Reason: " << e.message << L"\nData length: " << text.size() << L"\n";
        return false;
    }
}

// The dialog is centred on the primary screen: at 1920 by 1080 its corner is at 960 - 209 = 751
// and 540 - 170 = 370. The lower controls all hang on recipient_y: with 284 the label is at 284,
// the choice at 305 and both buttons at 300, so a derived dialog moves them together with one
// number.
OutgoingDialogBase::OutgoingDialogBase(const std::wstring& title, const std::wstring& instruction, long instruction_height,
                                       long recipient_y, const std::wstring& send_text, send_function send,
                                       std::uint32_t selected_user, const std::map<std::uint32_t, std::wstring>& users)
    : Dialog(title, 5, true, nullptr, true, true, GetSystemMetrics(SM_CXSCREEN) / 2 - outgoing_width / 2,
             GetSystemMetrics(SM_CYSCREEN) / 2 - outgoing_height / 2, outgoing_width, outgoing_height),
      send_fn_(std::move(send)),
      instruction_(font_alignment_h::left, this, instruction, 0, font(), white, 25, 60, 366, instruction_height),
      // as wide as the choice below it, clear of the buttons beside it
      recipient_label_(font_alignment_h::left, this, texts::common_text(7), 0, font(), white, 25, recipient_y, 135, 20),
      choice_(25, recipient_y + 21, 135, 200, this, 0x103, false, {}),
      send_(send_text, {170, recipient_y + 16}, controls::Button::bsize::text, this, true),
      cancel_(texts::common_text(4), {285, recipient_y + 16}, controls::Button::bsize::text, this, true) {
    // This row makes key 0 selectable, so no participant in users may have the id 0.
    choice_.add(texts::common_text(8), 0);
    for (const auto& [id, name] : users) choice_.add(name, id);
    // the list sorts its rows: the row is found by its key
    const std::uint32_t wanted = users.count(selected_user) ? selected_user : 0;
    // A selected user who is not in users falls back to everybody: with users 3 and 7 and a
    // selected 5, wanted is 0 and the row added first is chosen, wherever sorting put it.
    for (int i = 0; i < choice_.count(); ++i)
        if (choice_.key_of(i) == wanted) choice_.select(i);
    cancel_.set_click_callback([this] { end_cancel(); });
    set_default_button(&send_);
}

// No usable selection counts as everybody: both no_key and an exception from the choice give 0.
// Callers therefore need confirm_recipient before they act on the value.
std::int32_t OutgoingDialogBase::recipient() {
    try {
        const std::uint32_t key = choice_.key_of(choice_.selection());
        return key == controls::ComboBox::no_key ? 0 : static_cast<std::int32_t>(key);
    } catch (const ds::exception&) {
        return 0;
    }
}

bool OutgoingDialogBase::confirm_recipient(const std::wstring& caption, const std::wstring& text,
                                           const std::wstring& check, bool ignored,
                                           const std::function<void(bool)>& set_ignored) {
    // A single recipient needs no question, and neither does a user who switched it off; the box
    // is built only when both tests fail.
    if (recipient() != 0 || ignored) return true;
    return confirm_to_all(caption, text, check, set_ignored);
}

OutgoingLinkDialog::OutgoingLinkDialog(send_function send, std::uint32_t selected_user,
                                       const std::map<std::uint32_t, std::wstring>& users)
    : OutgoingDialogBase(texts::outgoing_link_dialog_text(2), texts::outgoing_link_dialog_text(3), 30, 284,
                         texts::outgoing_link_dialog_text(4), std::move(send), selected_user, users),
      link_box_(25, 105, 366, 160, this, 0x841, false, {}) {
    for (const std::wstring& link : config::instance().get_links()) link_box_.add(link);
    send_button().set_click_callback([this] { send_link(); });
}

void OutgoingLinkDialog::end_cancel() {
    Dialog::end_cancel();
    hide();
}

// Checks run from cheap to final: an unusable link ends with a message and leaves the dialog open
// for correction, and a No to the question leaves it open too. Past that, the dialog is finished
// and hidden before the link goes out.
void OutgoingLinkDialog::send_link() {
    const std::optional<std::wstring> link = controls::outgoing_link_target(link_box_.get_name());
    if (!link) {
        MessageBoxAdvanced box(texts::outgoing_link_dialog_text(0), texts::outgoing_link_dialog_text(1),
                               MessageBoxAdvanced::ok, true);
        box.run();
        return;
    }
    config& settings = config::instance();
    if (!confirm_recipient(texts::outgoing_link_dialog_text(6), texts::outgoing_link_dialog_text(5),
                           texts::outgoing_link_dialog_text(7), settings.get_ignore_send_all_link(),
                           [](bool ticked) { config::instance().set_ignore_send_all_link(ticked); }))
        return;
    // The dialog can be destroyed while the question is up, so no member may be touched between
    // the question and this test.
    if (!window::alive(this)) return;
    // Read after the question and before the dialog is finished, so the choice as it stands now
    // decides who gets the link.
    const std::int32_t to = recipient();
    set_result(result_ok);
    finish();
    hide();
    // From here on only locals and the settings singleton are used, so the callback may end this
    // dialog's life. With an empty send function the link is still stored below.
    if (const auto send = sender()) send(to, *link);
    else std::cout << "outgoinglinkdialog: NO FUN AGAIN!!\n";
    settings.set_links(with_link_first(settings.get_links(), *link));
}

OutgoingClipboardDialog::OutgoingClipboardDialog(send_function send, std::uint32_t selected_user,
                                                 const std::map<std::uint32_t, std::wstring>& users)
    : OutgoingDialogBase(texts::outgoing_clipboard_dialog_text(0), texts::outgoing_clipboard_dialog_text(3), 25, 274,
                         texts::outgoing_clipboard_dialog_text(1), std::move(send), selected_user, users),
      text_(25, 95, 366, 160, 0x50A110C4, this, true) {
    // This text stays in the field when the clipboard cannot be opened or reading it throws.
    std::wstring shown = texts::outgoing_clipboard_dialog_text(2);
    // another program holding the clipboard ends nothing: the field says there is nothing to send
    if (const auto opened = open_clipboard_retrying(hwnd())) {
        try {
            shown = get_clipboard_text();
        } catch (const ds::exception&) {
        }
    } else {
        std::wcerr << L"OutgoingClipboardDialog: the clipboard stayed held by another program\n";
    }
    text_.set_text(shown);
    send_button().set_click_callback([this] { send_text(); });
}

void OutgoingClipboardDialog::end_cancel() {
    Dialog::end_cancel();
    hide();
}

// Unlike the link dialog, this one sends first and finishes afterwards. Members are used after the
// callback returns, so the send function must leave the dialog alive.
void OutgoingClipboardDialog::send_text() {
    if (!confirm_recipient(texts::outgoing_clipboard_dialog_text(5), texts::outgoing_clipboard_dialog_text(4),
                           texts::outgoing_clipboard_dialog_text(6), config::instance().get_ignore_send_all_clipboard(),
                           [](bool ticked) { config::instance().set_ignore_send_all_clipboard(ticked); }))
        return;
    if (!window::alive(this)) return;
    const std::int32_t to = recipient();
    const std::wstring text = text_.get_text();
    if (const auto send = sender()) send(to, text);
    set_result(result_ok);
    finish();
    hide();
}

// There are two ways to agree: a click on the link control calls accept(false), the Yes button
// accept(true). The explicit this-> is needed because the constructor's parameter of the same name
// hides the method.
IncomingLinkDialog::IncomingLinkDialog(const std::wstring& target, std::function<void()> accept)
    : Dialog(texts::incoming_link_dialog_text(2), 4, false, nullptr, true, true,
             (GetSystemMetrics(SM_CXSCREEN) - incoming_width) / 2, (GetSystemMetrics(SM_CYSCREEN) - link_prompt_height) / 2,
             incoming_width, link_prompt_height),
      target_(checked_target(target)), accept_(std::move(accept)),
      told_(font_alignment_h::left, this, texts::incoming_link_dialog_text(0), 0, font(), white, 100, 70, 288, 25),
      link_(100, 95, 288, 25, this, target, font_alignment_h::left, [this] { this->accept(false); }),
      host_(font_alignment_h::left, this, controls::link_host(target), 0, font::bold(), white, 100, 120, 288, 20),
      question_(font_alignment_h::left, this, texts::incoming_link_dialog_text(1), 0, font(), white, 100, 145, 288, 30),
      yes_(texts::common_text(2), {100, 185}, controls::Button::bsize::text, this, true),
      no_(texts::common_text(3), {220, 185}, controls::Button::bsize::text, this, true) {
    yes_.set_click_callback([this] { end_yes(); });
    no_.set_click_callback([this] { end_no(); });
    set_default_button(&yes_);
}

// Picks the dialog for what was received: a link that passes the check gets the prompt, made with
// the checked form and not the raw text. Anything else gets a plain notice with OK, and the accept
// callback is dropped uncalled.
std::unique_ptr<Dialog> IncomingLinkDialog::make(const std::wstring& received, std::function<void()> accept) {
    if (const auto target = controls::received_link_target(received))
        return std::make_unique<IncomingLinkDialog>(*target, std::move(accept));
    return std::make_unique<MessageBoxAdvanced>(texts::incoming_link_dialog_text(4), texts::incoming_link_dialog_text(3),
                                                MessageBoxAdvanced::ok, false);
}

void IncomingLinkDialog::show() {
    // The two flags make Windows ignore the zero position and size, so only the stacking order
    // changes and the centring from the constructor stays.
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Dialog::show();
}

void IncomingLinkDialog::accept(bool open) {
    // A second click, or one on the link after Yes, stops here, so the callback runs once at most
    // for a finished dialog.
    if (ended()) return;
    if (accept_) {
        // The call goes through a copy, which keeps the function object alive even if the callback
        // changes or destroys the member.
        const auto accepted = accept_;
        accepted();
    }
    set_result(result_yes);
    finish();
    hide();
    // Opening comes last, when the dialog is already finished and hidden. With open false, as from
    // the link control, this method starts nothing itself.
    if (open) open_in_shell(target_);
}

void IncomingLinkDialog::end_yes() { accept(true); }

void IncomingLinkDialog::end_no() {
    Dialog::end_no();
    hide();
}

// Cancelling counts as No, so the accept callback stays uncalled.
void IncomingLinkDialog::end_cancel() { end_no(); }

IncomingClipboardDataDialog::IncomingClipboardDataDialog(const std::wstring& text,
                                                         std::function<void(const std::wstring&)> take)
    : Dialog(texts::incoming_clipboard_dialog_text(1), 4, false, nullptr, true, true,
             (GetSystemMetrics(SM_CXSCREEN) - incoming_width) / 2, (GetSystemMetrics(SM_CYSCREEN) - incoming_height) / 2,
             incoming_width, incoming_height),
      text_(text), take_(std::move(take)),
      // two lines in some fonts
      question_(font_alignment_h::left, this, texts::incoming_clipboard_dialog_text(0), 0, font(), white, 100, 70, 288, 40),
      yes_(texts::common_text(2), {100, 160}, controls::Button::bsize::text, this, true),
      no_(texts::common_text(3), {220, 160}, controls::Button::bsize::text, this, true) {
    yes_.set_click_callback([this] { end_yes(); });
    no_.set_click_callback([this] { end_no(); });
    set_default_button(&yes_);
}

void IncomingClipboardDataDialog::show() {
    SetWindowPos(hwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Dialog::show();
}

// The text is handed over before the base class ends the dialog, so the callback still finds it
// open and must not destroy it. An empty callback is skipped and the dialog closes with Yes all
// the same.
void IncomingClipboardDataDialog::end_yes() {
    if (ended()) return;
    if (take_) {
        const auto take = take_;
        take(text_);
    }
    Dialog::end_yes();
    hide();
}

void IncomingClipboardDataDialog::end_no() {
    Dialog::end_no();
    hide();
}

void IncomingClipboardDataDialog::end_cancel() { end_no(); }

} // namespace ds::gui::dialogs
