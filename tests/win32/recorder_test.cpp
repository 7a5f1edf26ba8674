// The recorder's Windows side in this process: the save runs on a thread of its own while the
// waiting dialog runs, and the dialog ends on the thread that made it.
#include "dialog_support.hpp"

#include "foundation/texts.hpp"
#include "gui/dialogs/save_recording.hpp"
#include "program/windows_main.hpp"

#include <chrono>
#include <thread>

using namespace dialog_test;

namespace {

struct shown_state {
    const std::wstring* title;
    bool visible;
};

// Returning TRUE even after a match visits the thread's remaining windows; visible is only ever
// set, so a later window cannot undo it.
BOOL CALLBACK find_visible(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<shown_state*>(p);
    wchar_t text[256] = {};
    GetWindowTextW(w, text, 256);
    if (*s->title == text && IsWindowVisible(w)) s->visible = true;
    return TRUE;
}

// Called from the worker, GetWindowTextW sends a message to the dialog's thread and waits, so that
// thread must be handling messages.
bool shown_on(DWORD thread, const std::wstring& title) {
    shown_state s{&title, false};
    EnumThreadWindows(thread, &find_visible, reinterpret_cast<LPARAM>(&s));
    return s.visible;
}

TEST(SaveBehindDialog, TheJobRunsBesideTheDialogWhichEndsOnItsOwnThread) {
    ds::texts::build_all_for(ds::texts::english);
    ds::prepare_user_interface();
    const std::wstring caption = ds::texts::recorder_text(17);
    const DWORD gui = GetCurrentThreadId();
    DWORD worker = 0;
    bool seen = false;
    ds::sp::save_behind_waiting_dialog(1000, [&](ds::sp::save_progress& p) {
        worker = GetCurrentThreadId();
        p.set_total(1000);
        p.set_position(500);
        p.set_step(100);
        p.step();
        // The limit lets a dialog that never shows fail the test instead of holding the job
        // forever.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(seen = shown_on(gui, caption)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // Zero means the job never ran, which the comparison with gui alone would let pass.
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, gui);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(shown_on(gui, caption));
}

TEST(SaveBehindDialog, LargeSavesStillMoveTheBar) {
    // An empty total gives 0, 11 of 10 stops at the range's end, and 5000000000 of 10000000000
    // needs more than 32 bits yet gives the same 5000 as 5 of 10.
    const struct {
        std::uint64_t bytes, total;
        int position;
    } cases[] = {
        {0, 0, 0},
        {5, 10, 5000},
        {10, 10, ds::sp::save_progress_range},
        {11, 10, ds::sp::save_progress_range},
        {5000000000ull, 10000000000ull, 5000},
        {1, 10000000000ull, 0},
    };
    // A difference of 1 is accepted, so rounding may go either way.
    for (const auto& c : cases) EXPECT_NEAR(ds::sp::scaled_position(c.bytes, c.total), c.position, 1) << c.bytes << " of " << c.total;
}

} // namespace
