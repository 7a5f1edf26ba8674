// A presenter's session recorded from its main window while a participant watches, both in this
// process through the local server: the recording bar's buttons clicked, the destination typed
// into the system's save dialog, and the saved recording read back against what the
// participant received, item by item.
#include "controllers/host/host_main_controller.hpp"
#include "foundation/texts.hpp"
#include "recorder/save_recording.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"
#include "recorded_session.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace recorded_session;
namespace fs = std::filesystem;
namespace txt = ds::texts;

// a modal driver's step: the box with this caption gets its button pressed
std::function<bool()> answer(const std::wstring& caption, const std::wstring& button) {
    return [=] {
        const HWND box = dialog_test::window_titled(caption);
        if (!box) return false;
        const auto all = dialog_test::children_of(box);
        const dialog_test::child_info* b = dialog_test::child_with_text(all, button);
        if (!b) return false;
        dialog_test::post_click(b->handle);
        return true;
    };
}

// the system's file dialog of this thread, once it shows
BOOL CALLBACK find_file_dialog(HWND w, LPARAM p) {
    if (IsWindowVisible(w) && ds::window_class_name(w) == L"#32770") {
        *reinterpret_cast<HWND*>(p) = w;
        return FALSE;
    }
    return TRUE;
}

// a modal driver's step: the path typed as the file's name in the system's save dialog, then OK
std::function<bool()> save_as_in_file_dialog(const std::wstring& path) {
    return [=] {
        HWND d = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &find_file_dialog, reinterpret_cast<LPARAM>(&d));
        if (!d) return false;
        // the name's field: an edit of its own in the old layout, a combo box's in the explorer's
        if (!SetDlgItemTextW(d, edt1, path.c_str()) && !SetDlgItemTextW(d, cmb13, path.c_str())) return false;
        PostMessageW(d, WM_COMMAND, IDOK, 0);
        return true;
    };
}

class RecordingSession : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gui_test::ensure_class(); }
    void SetUp() override {
        txt::build_all_for(txt::english);
        folder_ = fs::temp_directory_path() / ("zv_recording_session_" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    fs::path folder_;
};

// the items of the recording, without its timeshifts (the participant sees no pause)
std::vector<std::string> recorded_lines(const std::vector<ds::sp::recorded_item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        if (i.type != ds::sp::content_type::timeshift) out.push_back(describe(i));
    return out;
}

// the participant's items, as lines
std::vector<std::string> received_lines(const received_items& got) {
    std::vector<std::string> all;
    for (const auto& i : got.items) all.push_back(describe(i));
    return all;
}

// whether `part` stands in `all` as one run (the participant also got items before and after
// the recording)
bool holds_run(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    if (part.size() > all.size()) return false;
    for (std::size_t k = 0; k + part.size() <= all.size(); ++k)
        if (std::equal(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(k))) return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "  " + l + "\n";
    return s;
}

TEST_F(RecordingSession, ARecordingSavedFromTheBarHoldsWhatTheParticipantReceived) {
    ds::sp::session_recorder::install(ds::sp::windows_recorder_platform());
    session s(RECT{40, 40, 200, 160}, true, &ds::sp::session_recorder::instance());
    std::unique_ptr<ds::hc::host_main_controller> controller;
    ASSERT_TRUE(s.open_presenter([&] {
        controller = std::make_unique<ds::hc::host_main_controller>(s.presenter_client(), ds::hc::switchview_operations{});
    })) << s.server().report();
    ASSERT_TRUE(s.run_until([&] { return controller->main_dialog() != nullptr; })) << s.server().report();
    ds::gui::dialogs::MainDialog& main = *controller->main_dialog();
    ASSERT_TRUE(s.join_participant(false)) << s.server().report();

    // the presenter shares everything the chooser lists; the participant gets the pattern
    auto& chooser = controller->appchoose()->dialog();
    ASSERT_TRUE(s.run_until([&] {
        const auto lists = dialog_test::children_of(chooser.hwnd());
        for (const auto& c : lists)
            if (c.class_name == L"SysListView32") return SendMessageW(c.handle, LVM_GETITEMCOUNT, 0, 0) > 0;
        return false;
    }));
    dialog_test::post_click(chooser.share_everything_button().hwnd());
    ASSERT_TRUE(s.run_until([&] { return s.received().mpps > 0; }, 30000ms)) << "no picture reached the participant";

    // start: the microphone's question answered with the microphone
    {
        dialog_test::modal_driver drive({answer(txt::recorder_text(14), txt::recorder_text(6))});
        dialog_test::post_click(main.record_button().hwnd());
        ASSERT_TRUE(s.run_until([&] { return drive.finished() && s.recorder().is_recording(); }));
    }
    ASSERT_TRUE(s.recorder().has_audio());
    // a few seconds of the square moving and the presenter's pointer with it
    std::size_t seen = s.received().mpps;
    int steps = 0;
    ASSERT_TRUE(s.run_until([&] {
        if (s.received().mpps > seen) {
            seen = s.received().mpps;
            s.step_pattern();
            ++steps;
            s.move_pointer(ds::point{static_cast<short>(60 + steps * 10), 70});
        }
        return steps >= 6;
    }, 30000ms)) << steps << " steps";
    ASSERT_TRUE(s.run_until([&] { return s.received().mpps > seen; }));
    // pause, then save through the system's save dialog
    dialog_test::post_click(main.pause_recording_button().hwnd());
    ASSERT_TRUE(s.run_until([&] { return !s.recorder().is_recording() && main.save_button().is_enabled(); }));
    const fs::path chosen = folder_ / "session";
    {
        dialog_test::modal_driver drive({save_as_in_file_dialog(chosen.wstring())}, 20, 20000);
        dialog_test::post_click(main.save_button().hwnd());
        ASSERT_TRUE(s.run_until([&] { return drive.finished() && s.recorder().was_saved(); })) << "not saved";
    }
    EXPECT_FALSE(main.save_button().is_enabled());
    const fs::path file = folder_ / "session.zvtrec";
    ASSERT_TRUE(fs::exists(file));

    ds::sp::recording_reader reader(ds::sp::file_source(file.wstring()));
    const std::vector<ds::sp::recorded_item> items = read_items(reader);
    const std::vector<std::string> recorded = recorded_lines(items);
    ASSERT_FALSE(recorded.empty());
    // every item the participant got while the bar recorded, in its order, and nothing else
    ASSERT_TRUE(s.run_until([&] { return holds_run(received_lines(s.received()), recorded); }))
        << "recorded:\n" << joined(recorded) << "received:\n" << joined(received_lines(s.received()));
    std::size_t full_images = 0, mpps = 0, mice = 0;
    for (const auto& i : items) {
        full_images += i.type == ds::sp::content_type::full_image;
        mpps += i.type == ds::sp::content_type::mpp;
        mice += i.type == ds::sp::content_type::mice;
    }
    EXPECT_EQ(full_images, 1u) << "the recording starts with a full image";
    EXPECT_GE(mpps, 6u);
    EXPECT_GE(mice, 1u);
    const auto full = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.type == ds::sp::content_type::full_image; });
    ASSERT_NE(full, items.end());
    ASSERT_EQ(reader.footer().key_frames.size(), 1u);
    EXPECT_EQ(reader.footer().key_frames[0], (ds::sp::key_frame{full->offset, full->time}));
    EXPECT_GT(reader.audio_size(), 0);
    controller.reset();
}

} // namespace
