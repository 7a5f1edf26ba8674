#pragma once
// Dialog: every dialog of the program. Frameless, rounded, slightly transparent, with a generated
// background, a white title, skin close and minimise buttons at the top right; dragged by its top
// 40 pixels; shown modeless or run modally, ending with one of five result codes.
#include "gui/controls/background_source.hpp"
#include "gui/controls/button.hpp"
#include "gui/controls/label.hpp"
#include "gui/picture.hpp"
#include "windows/gdi.hpp"
#include "windows/window.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace ds::gui::dialogs {

// the results of a dialog
enum dialog_result : std::int32_t { result_ok = 0, result_cancel = 1, result_yes = 2, result_no = 3, result_open = 4 };

class Dialog : public window, public controls::background_source {
public:
    // Without parent a top-level window of the program's class; with one an owner-drawn child.
    Dialog(const std::wstring& title, int kind, bool modal, window* parent, bool topmost, bool style_flag, int x, int y,
           int width, int height, std::shared_ptr<bitmap> logo = nullptr);
    // Centred on the primary screen, top-most and modal, kind 9; its minimise button is hidden.
    Dialog(const std::wstring& title, int width, int height, std::shared_ptr<bitmap> logo, bool style_flag);
    ~Dialog() override;

    void show() override;
    void hide() override;
    // Shows the dialog; a modal one then pumps messages until it ends, with the thread's other
    // top-level windows disabled meanwhile. Returns the result.
    virtual std::int32_t run();
    virtual void on_close();
    virtual message_result on_command(WPARAM wparam, LPARAM lparam);
    virtual void end_ok();
    virtual void end_cancel();
    virtual void end_yes();
    virtual void end_no();
    virtual message_result on_paint(paint_guard& paint);

    void set_default_button(window* control) { default_button_ = control; }
    void set_on_cancel(std::function<void()> f) { on_cancel_ = std::move(f); }
    // a new background of a client area 500 wide and `height` high, generated at the next paint
    void renew_background(long height);
    void draw_background_to_dc(HDC dc, const rect& destination, const rect& source) override;
    unsigned background_generation() const override { return background_generation_; }

    std::int32_t result() const { return result_; }
    bool is_running() const { return running_; }
    bool is_modal() const { return modal_; }
    int kind() const { return kind_; }
    // set by every answer, cleared by show: a dismissed dialog whose result stays open is done too
    bool ended() const { return ended_; }
    const Background::Picture* background() const { return background_.get(); }
    controls::Button& close_button() { return close_button_; }
    controls::Button& minimise_button() { return minimise_button_; }
    controls::Label& title_label() { return title_label_; }

protected:
    void set_result(std::int32_t r) { result_ = r; }
    // a new size with the top-left kept: a new outline, and a new background at the next paint
    void resize_dialog(long width, long height);
    // where the dialog covers none of the program's other windows on the screen (those of
    // another of its processes too) when there is room, else where it covers least; its size kept
    basic_point<long> free_place_among_program_windows() const;
    // out of sight while another modal dialog runs, without ending this one's run
    void hide_for_a_while() { window::hide(); }
    // stops a modal run; the answer is given
    void finish() {
        running_ = false;
        ended_ = true;
    }

private:
    void set_up(bool hide_minimise);
    message_result on_wm_paint();
    message_result on_wm_activate(WPARAM wparam);
    message_result on_wm_nchittest(LPARAM lparam);

    controls::Button close_button_;
    controls::Button minimise_button_;
    std::unique_ptr<Background::Picture> background_;
    std::shared_ptr<bitmap> logo_;
    bool running_ = false;
    bool modal_;
    std::int32_t result_ = result_open;
    int kind_;
    region region_;
    window* default_button_ = nullptr;
    std::function<void()> on_cancel_;
    unsigned background_generation_ = 1;
    bool ended_ = false;
    // last: it renders from the background, which needs the fields above
    controls::Label title_label_;
};

// A modal message box with the error caption, the text and one OK button; returns when closed.
void show_error_message(const std::wstring& text);

} // namespace ds::gui::dialogs

namespace ds {

using gui::dialogs::show_error_message;

// The modeless dialogs a controller keeps open (message boxes, notices, transfer windows).
class popup_dialogs {
public:
    void add(std::unique_ptr<gui::dialogs::Dialog> dialog);
    // deletes every dialog that has ended (its result no longer open, or dismissed), keeping the
    // open ones in order
    void remove_closed();
    void clear();
    std::size_t size() const { return dialogs_.size(); }
    const std::list<std::unique_ptr<gui::dialogs::Dialog>>& dialogs() const { return dialogs_; }

private:
    std::list<std::unique_ptr<gui::dialogs::Dialog>> dialogs_;
};

} // namespace ds
