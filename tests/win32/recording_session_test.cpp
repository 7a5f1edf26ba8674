// A presenter's session recorded from its main window while a participant watches, both in this
// process through the local server: the recording bar's buttons clicked, the destination typed
// into the system's save dialog, and the saved recording read back against what the
// participant received, item by item, after the key frame the recording has for itself, whose
// picture is the participant's.
#include "controllers/host/host_main_controller.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "engine/ppmd.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/save_recording.hpp"

#include "dialog_support.hpp"
#include "gui_support.hpp"
#include "recorded_session.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>
#include <dlgs.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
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

// a click of the mouse on the participant's pointer column in the main window's list
void click_pointer_column(ds::gui::dialogs::MainDialog& main, int row) {
    const HWND list = main.participants().hwnd();
    RECT r{};
    r.top = 2; // the column
    r.left = LVIR_BOUNDS;
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(list, &centre);
    EXPECT_EQ(WindowFromPoint(centre), list) << "the list is covered at " << centre.x << ", " << centre.y;
    dialog_test::mouse_to(centre.x, centre.y);
    dialog_test::mouse_button(true);
    dialog_test::mouse_button(false);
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

// The items of the recording as the participant `own` takes them: without the timeshifts (it
// sees no pause) and without its own pointer, which it draws itself (its removal still reaches
// its recorder).
std::vector<std::string> recorded_lines(std::vector<ds::sp::recorded_item> items, std::uint32_t own) {
    std::vector<std::string> out;
    for (auto& i : items) {
        if (i.type == ds::sp::content_type::timeshift) continue;
        if (i.type == ds::sp::content_type::insert_mouse && i.user_id == own) continue;
        if (i.type == ds::sp::content_type::mice)
            i.mice.erase(std::remove_if(i.mice.begin(), i.mice.end(), [own](const auto& m) { return m.id == own; }), i.mice.end());
        out.push_back(describe(i));
    }
    return out;
}

// the participant's items, as lines
std::vector<std::string> received_lines(const received_items& got) {
    std::vector<std::string> all;
    for (const auto& i : got.items) all.push_back(describe(i));
    return all;
}

// where `part` stands in `all` as one run (the participant also got items before and after
// the recording)
std::optional<std::size_t> run_in(const std::vector<std::string>& all, const std::vector<std::string>& part) {
    if (part.size() > all.size()) return std::nullopt;
    for (std::size_t k = 0; k + part.size() <= all.size(); ++k)
        if (std::equal(part.begin(), part.end(), all.begin() + static_cast<std::ptrdiff_t>(k))) return k;
    return std::nullopt;
}

// the picture a run of items draws, as a player or a participant draws it: a full image starts
// a new one, a packet's parts are drawn in
std::vector<std::uint32_t> picture_of(std::vector<ds::sp::recorded_item>::const_iterator from,
                                      std::vector<ds::sp::recorded_item>::const_iterator to) {
    ds::picture_frame frame;
    for (auto i = from; i != to; ++i) {
        if (i->type == ds::sp::content_type::full_image) frame.set_image_metrics(i->width, i->height, i->parts);
        if (i->type != ds::sp::content_type::mpp) continue;
        ds::mpp_reader reader(i->mpp.data(), i->mpp.size());
        for (ds::mpp_part e; reader.next(e);) {
            if (e.size == 0) continue;
            zbk::raw_vector<unsigned char> decoded;
            ppmd::uncompress(e.data, e.data + e.size, decoded);
            EXPECT_TRUE(frame.apply_part(e.index, decoded.data(), decoded.size()));
        }
    }
    std::vector<std::uint32_t> shown = frame.pixels();
    for (auto& p : shown) p &= 0x00FFFFFFu;
    return shown;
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
    // the chooser goes, so the main window's list is free for the mouse
    dialog_test::post_click(chooser.ok_button().hwnd());
    ASSERT_TRUE(s.run_until([&] { return !IsWindowVisible(chooser.hwnd()); }));
    ASSERT_TRUE(s.run_until([&] { return s.received().mpps > 0; }, 30000ms)) << "no picture reached the participant";

    // start: the microphone's question answered with the microphone
    {
        dialog_test::modal_driver drive({answer(txt::recorder_text(14), txt::recorder_text(6))});
        dialog_test::post_click(main.record_button().hwnd());
        ASSERT_TRUE(s.run_until([&] { return drive.finished() && s.recorder().is_recording(); }));
    }
    ASSERT_TRUE(s.recorder().has_audio());
    // the recording's key frame is its own: the participant gets no picture for it, the square moves
    s.step_pattern();
    // a few seconds of the square moving and the pointers with it; the participant holds the
    // pointer from the second step to the fifth
    const auto has = [&](ds::sp::content_type::type t) {
        return std::any_of(s.received().items.begin(), s.received().items.end(), [t](const auto& i) { return i.type == t; });
    };
    std::size_t seen = s.received().mpps;
    int steps = 0;
    ASSERT_TRUE(s.run_until([&] {
        if (s.received().mpps > seen) {
            seen = s.received().mpps;
            s.step_pattern();
            ++steps;
            s.move_pointer(ds::point{static_cast<short>(60 + steps * 10), 70});
            s.move_participant_pointer(ds::point{static_cast<short>(150 - steps * 10), 120});
            if (steps == 2 || steps == 5) click_pointer_column(main, 0);
        }
        return steps >= 7;
    }, 30000ms)) << steps << " steps";
    ASSERT_TRUE(s.run_until([&] { return s.received().mpps > seen; }));
    EXPECT_TRUE(has(ds::sp::content_type::remove_mouse)) << "the participant's pointer never came and went";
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
    // the key frame: its full image and the packets at its time that draw the picture anew
    const auto key = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.type == ds::sp::content_type::full_image; });
    ASSERT_NE(key, items.end());
    auto after_key = key + 1;
    while (after_key != items.end() && after_key->type == ds::sp::content_type::mpp && after_key->time == key->time) ++after_key;
    EXPECT_GT(after_key - key, 1) << "a key frame without its picture";
    std::vector<ds::sp::recorded_item> rest(items.begin(), key);
    // the participant's lines that come before the key frame
    const std::size_t before_key = recorded_lines(rest, s.participant_id()).size();
    rest.insert(rest.end(), after_key, items.end());
    const std::vector<std::string> recorded = recorded_lines(rest, s.participant_id());
    ASSERT_FALSE(recorded.empty());
    // every other item the participant got while the bar recorded, in its order, and nothing else
    std::optional<std::size_t> run;
    ASSERT_TRUE(s.run_until([&] { return (run = run_in(received_lines(s.received()), recorded)).has_value(); }))
        << "recorded:\n" << joined(recorded) << "received:\n" << joined(received_lines(s.received()));
    // the key frame's picture is the participant's at that moment, and so is the last one
    const std::vector<ds::sp::recorded_item>& got = s.received().items;
    ASSERT_LE(*run + recorded.size(), got.size());
    const std::vector<std::uint32_t> key_picture = picture_of(key, after_key);
    EXPECT_GT(std::count_if(key_picture.begin(), key_picture.end(), [](std::uint32_t p) { return p != 0; }), 10000)
        << "the key frame shows next to nothing";
    EXPECT_TRUE(key_picture == picture_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(*run + before_key)))
        << "the key frame's picture is not the participant's";
    EXPECT_TRUE(picture_of(key, items.end()) ==
                picture_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(*run + recorded.size())))
        << "the recording's last picture is not the participant's";
    std::map<int, std::size_t> count;
    for (const auto& i : items) ++count[i.type];
    EXPECT_EQ(count[ds::sp::content_type::full_image], 1u) << "the recording starts with a key frame";
    EXPECT_GE(count[ds::sp::content_type::mpp], 7u);
    EXPECT_GE(count[ds::sp::content_type::mice], 2u);
    EXPECT_EQ(count[ds::sp::content_type::insert_mouse], 1u);
    EXPECT_EQ(count[ds::sp::content_type::remove_mouse], 1u);
    ASSERT_EQ(reader.footer().users.size(), 2u);
    EXPECT_EQ(reader.footer().users[1], (ds::sp::recorded_user{static_cast<std::int32_t>(s.participant_id()), L"Gustav"}));
    const auto full = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.type == ds::sp::content_type::full_image; });
    ASSERT_NE(full, items.end());
    ASSERT_EQ(reader.footer().key_frames.size(), 1u);
    EXPECT_EQ(reader.footer().key_frames[0], (ds::sp::key_frame{full->offset, full->time}));
    // the microphone's audio follows, and decodes (the harness's null device gives silence)
    EXPECT_GT(audio_seconds(reader), 0.5);
    controller.reset();
}

} // namespace
