#pragma once
// The switched view's two dialogs: the participant's answer to the presenter's request to show
// its screen, and the presenter's small window that ends a switched view.
#include "gui/controls/button.hpp"
#include "gui/controls/label.hpp"
#include "gui/dialogs/dialog.hpp"

#include <functional>

namespace ds::gui::dialogs {

class request_switch_view_dialog : public Dialog {
public:
    // decisions: 0 show everything, 1 choose applications, 2 refuse
    enum decision : std::int32_t { show_all = 0, choose = 1, refuse = 2 };

    // `recorded`: the presenter records the session (it asked for 24-bit colour)
    request_switch_view_dialog(std::function<void(std::int32_t)> answer, bool recorded);

    void end_cancel() override; // refuse: Escape and the close button too

    controls::Label& question() { return question_; }
    controls::Label& recording_notice() { return notice_; }
    controls::Button& show_all_button() { return show_all_; }
    controls::Button& choose_button() { return choose_; }
    controls::Button& refuse_button() { return refuse_; }

private:
    void decide(std::int32_t d);

    std::function<void(std::int32_t)> answer_;
    controls::Label question_;
    controls::Label notice_;
    controls::Button show_all_;
    controls::Button choose_;
    controls::Button refuse_;
};

class EndSwitchViewDialog : public Dialog {
public:
    explicit EndSwitchViewDialog(std::function<void()> end);

    controls::Label& text_label() { return text_; }
    controls::Button& cancel_button() { return cancel_; }

private:
    std::function<void()> end_;
    controls::Label text_;
    controls::Button cancel_;
};

} // namespace ds::gui::dialogs
