#pragma once
// The remaining dialogs: the failed connection with its diagnosis, the waiting notices with
// animated dots, the participant's end-of-session window, the update offer and the toast that
// announces new participants.
#include "connection/connection_infos.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/edit.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"
#include "windows/display/waiting_notice.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ds::gui::dialogs {

// The counter that animated dots show: 1 to 10, then none again.
constexpr int max_dots = 10;
constexpr int next_dot_count(int counter) { return counter + 1 > max_dots ? 0 : counter + 1; }

// The broker could not be reached. Its run returns 1 for quit; any other result means retry.
class connection_failed_dialog : public Dialog {
public:
    explicit connection_failed_dialog(const std::wstring& diagnosis);

    controls::Label& text_label() { return text_; }
    controls::Button& retry_button() { return retry_; }
    controls::Button& settings_button() { return settings_; }
    controls::Button& diagnosis_button() { return diagnosis_button_; }
    controls::Button& quit_button() { return quit_; }

private:
    void show_diagnosis();
    void change_settings();

    std::wstring diagnosis_;
    controls::Label text_;
    controls::Button retry_;
    controls::Button settings_;
    controls::Button diagnosis_button_;
    controls::Button quit_;
};

// A long text to read; Ok, Escape and the close button hide it.
class textbox_dialog : public Dialog {
public:
    textbox_dialog(const std::wstring& title, const std::wstring& heading, const std::wstring& body);

    controls::Label& heading() { return heading_; }
    controls::Edit& body() { return body_; }
    controls::Button& ok_button() { return ok_; }

private:
    controls::Label heading_;
    controls::Edit body_;
    controls::Button ok_;
};

// "Connecting" with dots that move every 500 ms and a Cancel button.
class connect_dialog : public Dialog {
public:
    connect_dialog(const std::wstring& title, const std::wstring& message, std::function<void()> on_cancel);

    void tick(); // one step of the dots
    // Escape and the close button cancel as the Cancel button does: the dialog may be the only
    // window on the screen, and hiding it would leave the connection going on unseen
    void end_cancel() override;
    int dots() const { return counter_; }
    std::uint32_t timer_id() const { return timer_.id(); }
    controls::Label& message_label() { return message_label_; }
    controls::Button& cancel_button() { return cancel_; }

private:
    void cancel();

    std::wstring message_;
    std::function<void()> on_cancel_;
    controls::Label message_label_;
    controls::Button cancel_;
    window_timer timer_;
    int counter_ = 0;
};

// The guest's wait while the picture is received: dots every second and Cancel.
class ReceiveBufferDialog : public Dialog {
public:
    ReceiveBufferDialog(const std::wstring& title, std::function<void()> on_cancel);

    void tick();
    int dots() const { return counter_; }
    std::uint32_t timer_id() const { return timer_.id(); }
    void end_cancel() override; // Cancel, the close button and Escape
    void on_close() override;   // Alt+F4 and the system's close: as Cancel
    controls::Label& receiving_label() { return receiving_; }
    controls::Button& cancel_button() { return cancel_; }

private:
    std::function<void()> on_cancel_;
    controls::Label waiting_;
    controls::Label receiving_;
    controls::Button cancel_;
    window_timer timer_;
    int counter_ = 0;
};

// The receiving dialog, shown, as a guest display's waiting notice (what start-up installs).
std::unique_ptr<waiting_notice> receive_buffer_notice(const std::wstring& title, std::function<void()> on_cancel);

// A participant's end of the session: the session's texts and logo.
class CloseSessionDialog : public Dialog {
public:
    // texts: what the broker sent with the session; logo: the session's, or none for the default
    CloseSessionDialog(const customization_texts& session, std::shared_ptr<bitmap> logo);

    message_result on_paint(paint_guard& paint) override;
    const std::shared_ptr<bitmap>& shown_logo() const { return logo_; }
    controls::hyperlink_label& web_link() { return web_; }
    controls::hyperlink_label& mail_link() { return mail_; }
    controls::Button& close_session_button() { return close_; }

private:
    std::shared_ptr<bitmap> logo_;
    controls::Label closed_;
    controls::Label text_;
    controls::hyperlink_label web_;
    controls::hyperlink_label mail_;
    controls::Button close_;
};

// A newer version exists: update now (result 2, the download page opens) or continue (3).
class UpdateDialog : public Dialog {
public:
    explicit UpdateDialog(bool required);

    controls::Label& text_label() { return text_; }
    controls::Button& first_button() { return first_; }
    controls::Button& second_button() { return second_; }
    controls::Button& third_button() { return third_; }

private:
    void update_now();
    void go_on();

    controls::Label text_;
    controls::Button first_;
    controls::Button second_;
    controls::Button third_;
};

// The toast above the task bar: slides up, holds, fades out, hides; 25 ms a step. Its timer runs
// only while it is up: an idle presenter's loop is not woken 40 times a second for nothing.
class UserJoinedLeftDialog : public Dialog {
public:
    explicit UserJoinedLeftDialog(const std::wstring& title);

    void add_name(const std::wstring& name);
    void step();
    std::uint32_t counter() const { return counter_; }
    // 0 while it rests
    std::uint32_t timer_id() const { return timer_ ? timer_->id() : 0; }
    controls::Label& names_label() { return names_; }

private:
    controls::Label heading_;
    controls::Label names_;
    controls::Button cancel_;
    std::optional<window_timer> timer_;
    std::uint32_t counter_ = 0;
};

} // namespace ds::gui::dialogs
