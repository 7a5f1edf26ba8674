/*
 * Saves the session recording to a file the user picks and shows the progress meanwhile.
 * save_recording_as() alternates between file chooser and recorder until a save returns or the
 * user gives up. save_behind_waiting_dialog(), offered to the recorder through
 * windows_recorder_platform(), runs the job on a second thread while the dialog's message loop
 * runs on the calling one. The two sides meet only in posted messages: positions for the bar and a
 * final one that closes the dialog.
 */
#include "gui/dialogs/save_recording.hpp"

#include "foundation/first_failure.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/file_chooser.hpp"
#include "gui/dialogs/message_box.hpp"

#include <windows.h>

#include <commdlg.h>

#include <iostream>
#include <thread>
#include <vector>

namespace ds::sp {

namespace {

constexpr COLORREF white = RGB(255, 255, 255);

// what the save thread reports, posted to the dialog's thread
class posted_progress : public save_progress {
public:
    // Made on the save thread and holding only the window handle, so the counts need no lock and
    // the dialog object is not touched from that thread.
    posted_progress(HWND dialog, std::uint64_t total) : dialog_(dialog), total_(total) {}
    void set_total(std::uint64_t bytes) override {
        total_ = bytes;
        set_position(0);
    }
    void set_position(std::uint64_t bytes) override {
        position_ = bytes;
        // Posting returns at once, so the job does not wait for the dialog to paint. The position
        // is scaled first because a 64-bit byte count would not fit a 32-bit WPARAM.
        PostMessageW(dialog_, wait_while_saving_dialog::position_message,
                     static_cast<WPARAM>(scaled_position(position_, total_)), 0);
    }
    void set_step(std::uint64_t bytes) override { step_ = bytes; }
    void step() override { set_position(position_ + step_); }

private:
    HWND dialog_;
    std::uint64_t total_;
    std::uint64_t position_ = 0;
    std::uint64_t step_ = 0;
};

// joins the save thread on every way out, so it never outlives what it writes through
struct joined {
    std::thread& t;
    ~joined() {
        if (t.joinable()) t.join();
    }
};

// The system's save dialog (asks before it overwrites), seeded with a default name.
bool choose_destination(window* parent, std::wstring& chosen) {
    gui::system::save_file_chooser chooser(L"sitzung.zvtrec");
    // pairs of texts, each ended by a null; the chooser adds the closing null
    chooser.set_filter(std::wstring(L"Zentrova Video (*.zvtrec)") + L'\0' + L"*.zvtrec");
    if (!chooser.show(parent)) return false;
    chosen = chooser.path();
    return true;
}

std::int32_t run_box(const std::wstring& caption, const std::wstring& text, std::int32_t layout) {
    gui::dialogs::MessageBoxAdvanced box(caption, text, layout, true);
    return box.run();
}

} // namespace

// An empty total gives 0, and reaching or passing the total gives the full range. If the range
// were 100, a total of 1000 would make per_unit 11 and units 91, so 500 bytes give 45 * 100 / 91 =
// 49. The + 1 keeps per_unit above zero when the total is smaller than the range.
int scaled_position(std::uint64_t bytes, std::uint64_t total) {
    if (total == 0 || bytes >= total) return total == 0 ? 0 : save_progress_range;
    // in two steps, so that a product of two large counts cannot overflow
    const std::uint64_t per_unit = total / save_progress_range + 1;
    const std::uint64_t units = (total + per_unit - 1) / per_unit;
    return static_cast<int>((bytes / per_unit) * save_progress_range / units);
}

wait_while_saving_dialog::wait_while_saving_dialog()
    : Dialog(texts::recorder_text(17), 420, 100, nullptr, true),
      label_(font_alignment_h::left, this, texts::recorder_text(16), 0, font(), white, 12, 38, 300, 20),
      bar_({10, 60}, {400, 20}, this) {
    // The dialog is meant to end through done_message, when the job is over, so it offers no close
    // button.
    close_button().hide();
    bar_.set_range(0, save_progress_range);
    set_message_handler(position_message, [this](window&, WPARAM wparam, LPARAM) -> message_result {
        bar_.set_position(static_cast<int>(wparam));
        return {0, true};
    });
    set_message_handler(done_message, [this](window&, WPARAM, LPARAM) -> message_result {
        set_result(gui::dialogs::result_ok);
        finish();
        hide();
        return {0, true};
    });
}

// Sets the bar directly, so it belongs on the dialog's own thread; the save thread posts
// position_message instead. The total comes first, as positions are scaled against it.
void wait_while_saving_dialog::set_total(std::uint64_t bytes) {
    total_ = bytes;
    position_ = 0;
    bar_.set_position(0);
}

void wait_while_saving_dialog::set_position(std::uint64_t bytes) {
    position_ = bytes;
    bar_.set_position(scaled_position(position_, total_));
}

void save_behind_waiting_dialog(std::uint64_t total, const save_job& job) {
    wait_while_saving_dialog dialog;
    dialog.set_total(total);
    // Taken before the thread starts. Messages posted before run() begins wait in this thread's
    // queue, so even a job that ends at once still closes the dialog.
    const HWND target = dialog.hwnd();
    std::thread saving([target, total, &job] {
        try {
            posted_progress progress(target, total);
            job(progress);
        } catch (...) {
            // the job keeps its own failure; nothing may leave the thread
        }
        // Stands after the catch so that a failed job also ends the dialog; otherwise run() would
        // wait on.
        PostMessageW(target, wait_while_saving_dialog::done_message, 0, 0);
    });
    // Declared after the dialog and the thread, so it is destroyed before them: the join happens
    // while window, thread and job still exist, even if run() throws. Destroying a thread that is
    // still joinable would end the program.
    joined join{saving};
    dialog.run();
}

// Returns false when the user cancels the chooser, otherwise what the recorder's save returns.
// After a recorder_exception the message is shown and the loop asks for a destination again.
bool save_recording_as(window* parent) {
    session_recorder& recorder = session_recorder::instance();
    for (;;) {
        std::wstring chosen;
        if (!choose_destination(parent, chosen)) {
            std::cout << "User does not want to safe the recording :-(\n";
            return false;
        }
        std::cout << "User wants to safe the recording :-)\n";
        try {
            try {
                // The first attempt refuses to overwrite. If the file exists, only an explicit Yes
                // leads to the second attempt; any other answer goes back to the chooser. The
                // outer try also covers that second attempt, which runs inside the inner handler.
                return recorder.save(chosen, false);
            } catch (const file_exists_exception&) {
                if (run_box(texts::recorder_text(12), texts::recorder_text(13), gui::dialogs::MessageBoxAdvanced::yes_no) !=
                    gui::dialogs::result_yes)
                    continue;
                std::cout << "Overwriting existing file\n";
                return recorder.save(chosen, true);
            }
        } catch (const recorder_exception& e) {
            run_box(texts::recorder_text(24), texts::recorder_text(25) + e.message, gui::dialogs::MessageBoxAdvanced::ok);
        }
    }
}

recorder_platform windows_recorder_platform() {
    recorder_platform p;
    p.run_save = &save_behind_waiting_dialog;
    return p;
}

} // namespace ds::sp
