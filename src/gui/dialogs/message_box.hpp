#pragma once
// MessageBoxAdvanced: the program's only message box. A caption, a text, up to three buttons in
// one of five layouts and an optional check box; run modally for its result, or with function
// objects that run when a button is pressed.
#include "gui/controls/button.hpp"
#include "gui/controls/check_box.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

#include <functional>
#include <string>

namespace ds::gui::dialogs {

class MessageBoxAdvanced : public Dialog {
public:
    // 0 OK; 1 OK and Cancel; 2 Yes; 3 Yes and No; 5 Yes, No and Cancel
    enum layout_type : std::int32_t { ok = 0, ok_cancel = 1, yes = 2, yes_no = 3, yes_no_cancel = 5 };

    MessageBoxAdvanced(const std::wstring& caption, const std::wstring& text, std::int32_t layout, bool modal = true,
                       bool bold = false, std::function<void()> on_ok = {}, std::function<void()> on_yes = {},
                       std::function<void()> on_no = {}, std::function<void()> on_cancel = {});
    ~MessageBoxAdvanced() override;

    // shows the check box with the text; ticking or unticking calls the function at once
    void set_check_box(const std::wstring& text, std::function<void(bool)> changed);
    void set_yes_text(const std::wstring& text);
    void set_no_text(const std::wstring& text);

    void show() override;
    void end_ok() override;
    void end_cancel() override;
    void end_yes() override;
    void end_no() override;

    controls::Label& text_label() { return text_; }
    controls::Button& left_button() { return left_; }
    controls::Button& middle_button() { return middle_; }
    controls::Button& right_button() { return right_; }
    controls::CheckBox& check_box() { return check_box_; }

private:
    void answer(const std::function<void()>& f, std::int32_t result);

    controls::Label text_;
    controls::Button left_;
    controls::Button middle_;
    controls::Button right_;
    controls::CheckBox check_box_;
    std::function<void()> on_ok_, on_yes_, on_no_, on_cancel_;
    bool grown_ = false;
};

// From now on a link the shell cannot open is reported in this message box.
void report_shell_failures_in_message_box();

} // namespace ds::gui::dialogs
