#pragma once
// The dialogs that move a link or a text between presenter and participants: the presenter's
// two sending dialogs (run modally from its main window) and the participant's two prompts
// (shown without a modal loop and kept in its controller's pop-up list).
#include "gui/controls/button.hpp"
#include "gui/controls/combo_box.hpp"
#include "gui/controls/edit.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ds::gui::dialogs {

// recipient key (0 every participant), the link or the text
using send_function = std::function<void(std::int32_t, const std::wstring&)>;

// The recipient's drop-down list of both sending dialogs: "(to all)" first, then the
// participants in ascending id; the given user is selected, else "(to all)".
class OutgoingDialogBase : public Dialog {
public:
    controls::ComboBox& recipient_choice() { return choice_; }
    controls::Label& recipient_label() { return recipient_label_; }
    controls::Label& instruction_label() { return instruction_; }
    controls::Button& send_button() { return send_; }
    controls::Button& cancel_button() { return cancel_; }
    // the key of the chosen row: 0 every participant, else the user id
    std::int32_t recipient();

protected:
    OutgoingDialogBase(const std::wstring& title, const std::wstring& instruction, long instruction_height,
                       long recipient_y, const std::wstring& send_text, send_function send, std::uint32_t selected_user,
                       const std::map<std::uint32_t, std::wstring>& users);
    // To every participant: the question with its "Dont show this message again." tick, unless
    // that was ticked before; to one participant it never asks. True: send.
    bool confirm_recipient(const std::wstring& caption, const std::wstring& text, const std::wstring& check,
                           bool ignored, const std::function<void(bool)>& set_ignored);
    const send_function& sender() const { return send_fn_; }

private:
    send_function send_fn_;
    controls::Label instruction_;
    controls::Label recipient_label_;
    controls::ComboBox choice_;
    controls::Button send_;
    controls::Button cancel_;
};

class OutgoingLinkDialog : public OutgoingDialogBase {
public:
    OutgoingLinkDialog(send_function send, std::uint32_t selected_user, const std::map<std::uint32_t, std::wstring>& users);

    controls::ComboBox& link_box() { return link_box_; }
    void send_link();
    void end_cancel() override; // Cancel, Escape and the skin close button: nothing is sent

private:
    controls::ComboBox link_box_;
};

class OutgoingClipboardDialog : public OutgoingDialogBase {
public:
    // reads the clipboard; when another program holds it for longer than a few tries, the text
    // field says so and the dialog still opens
    OutgoingClipboardDialog(send_function send, std::uint32_t selected_user,
                            const std::map<std::uint32_t, std::wstring>& users);

    controls::Edit& text_field() { return text_; }
    void send_text();
    void end_cancel() override;

private:
    controls::Edit text_;
};

class IncomingLinkDialog : public Dialog {
public:
    // `target`: a link that passed the receiver's check (controls::received_link_target); the
    // constructor refuses any other with ds::exception
    IncomingLinkDialog(const std::wstring& target, std::function<void()> accept);
    // The prompt for a received link, or, when the link fails the check, the non-modal "Link
    // invalid" notice: no dialog that could open it is made.
    static std::unique_ptr<Dialog> make(const std::wstring& received, std::function<void()> accept);

    void show() override;
    void end_yes() override;
    void end_no() override;
    void end_cancel() override;

    const std::wstring& target() const { return target_; }
    controls::Label& told_label() { return told_; }
    controls::Label& question_label() { return question_; }
    controls::hyperlink_label& link_label() { return link_; }
    controls::Label& host_label() { return host_; }
    controls::Button& yes_button() { return yes_; }
    controls::Button& no_button() { return no_; }

private:
    // the link label opens the link itself when clicked
    void accept(bool open);

    std::wstring target_;
    std::function<void()> accept_;
    controls::Label told_;
    controls::hyperlink_label link_;
    controls::Label host_;
    controls::Label question_;
    controls::Button yes_;
    controls::Button no_;
};

class IncomingClipboardDataDialog : public Dialog {
public:
    IncomingClipboardDataDialog(const std::wstring& text, std::function<void(const std::wstring&)> take);

    void show() override;
    void end_yes() override;
    void end_no() override;
    void end_cancel() override;

    controls::Label& question_label() { return question_; }
    controls::Button& yes_button() { return yes_; }
    controls::Button& no_button() { return no_; }

private:
    std::wstring text_;
    std::function<void(const std::wstring&)> take_;
    controls::Label question_;
    controls::Button yes_;
    controls::Button no_;
};

// Puts the text into the clipboard, trying a few times while another program holds it; false
// when it never got the clipboard (the caller tells the user; the session goes on).
bool set_clipboard_text_retrying(HWND owner, const std::wstring& text);

} // namespace ds::gui::dialogs
