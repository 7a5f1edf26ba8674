#pragma once
// The recorder's Windows side: the waiting dialog shown while a recording is saved on a thread of
// its own, the destination prompt, and the platform that start-up installs.
#include "gui/controls/label.hpp"
#include "gui/controls/progress_bar.hpp"
#include "gui/dialogs/dialog.hpp"
#include "recorder/session_recorder.hpp"

#include <cstdint>
#include <string>

namespace ds::sp {

// The bar's range: the save's bytes scaled into it, so that a file beyond 2 GiB still moves it.
constexpr int save_progress_range = 10000;

class wait_while_saving_dialog : public gui::dialogs::Dialog {
public:
    // what the save thread posts; the dialog is only ever touched on its own thread
    static constexpr UINT position_message = WM_APP + 0x51; // wparam: the position in the range
    static constexpr UINT done_message = WM_APP + 0x52;

    wait_while_saving_dialog();

    void set_total(std::uint64_t bytes);
    void set_position(std::uint64_t bytes);
    void set_step(std::uint64_t bytes) { step_ = bytes; }
    void step() { set_position(position_ + step_); }
    int bar_position() const { return bar_.position(); }

private:
    gui::controls::Label label_;
    gui::controls::ProgressBar bar_;
    std::uint64_t total_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t step_ = 0;
};

// the save's progress in the bar's range, as the thread posts it
int scaled_position(std::uint64_t bytes, std::uint64_t total);

// Runs the job on a thread of its own while the waiting dialog runs modally; the thread tells
// the dialog through posted messages and the dialog ends on its own thread.
void save_behind_waiting_dialog(std::uint64_t total, const save_job& job);

// The system's save dialog and the questions around it; true when a recording was saved.
bool save_recording_as(window* parent);

// the process-wide recorder's platform on Windows
recorder_platform windows_recorder_platform();

} // namespace ds::sp
