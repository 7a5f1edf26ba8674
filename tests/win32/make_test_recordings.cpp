// Makes the small recordings under tests/data/recordings that the player's tests play, and the
// text beside them that says what each shows. Not part of the suite: run it by hand when the
// recording format or the engines change (see tests/data/recordings/README.txt):
//   ZV_RUN_DIR=$PWD/build/win-x86_64/harness scripts/wine-harness.sh
//       scripts/wine-run build/win-x86_64/tests/win_make_test_recordings.exe   (one line)
// ZV_RECORDINGS_OUT names another folder to write to.
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"

#include "recorded_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#ifndef ZV_RECORDINGS_DIR
#error "ZV_RECORDINGS_DIR names the folder the recordings go to"
#endif

namespace {

using namespace recorded_session;
namespace fs = std::filesystem;

fs::path out_folder() {
    const char* other = std::getenv("ZV_RECORDINGS_OUT");
    std::string p = other && *other ? other : ZV_RECORDINGS_DIR;
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    return fs::path(p);
}

// the pattern's window: small, away from the screen's corner
const RECT shown{40, 40, 200, 160};

// The participant's picture after each recorded packet: the participant got more packets than
// the recording holds (those of the pause), so each recorded one is found among them by its bytes.
std::vector<std::uint64_t> pictures_after(const std::vector<ds::sp::recorded_item>& recorded, const received_items& got,
                                          std::uint64_t final_picture) {
    std::vector<std::uint64_t> out;
    std::size_t g = 0;
    for (const auto& i : recorded) {
        if (i.type != ds::sp::content_type::mpp) continue;
        while (g < got.items.size() && got.items[g].mpp != i.mpp) ++g;
        EXPECT_LT(g, got.items.size()) << "a recorded packet the participant never got";
        if (g >= got.items.size()) break;
        // what it showed when the next picture item came
        std::size_t next = g + 1;
        while (next < got.items.size() && got.items[next].type != ds::sp::content_type::mpp &&
               got.items[next].type != ds::sp::content_type::full_image)
            ++next;
        out.push_back(next < got.items.size() ? got.hashes_before.at(next) : final_picture);
        g = next;
    }
    return out;
}

std::string hex(std::uint64_t v) {
    char b[17];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

// Records, once the participant has the pattern's picture (the grabber skips its first passes
// while the desktop settles): the full image (first key frame), the participant given the
// pointer (its insert), 2 s of the square and both pointers moving, a pause of 500 ms, the
// continuation (second key frame), 1.5 s more, the participant's pointer withdrawn (its removal),
// 500 ms more, then 800 ms without change before the save. The square moves only once the
// participant got a packet since its last step: a window that changes all the time is not
// grabbed, since the grabber waits for the desktop to hold still.
std::string make_recording(const std::string& name, bool audio) {
    session s(shown, audio);
    EXPECT_TRUE(s.open_presenter()) << s.server().report();
    EXPECT_TRUE(s.join_participant()) << s.server().report();
    EXPECT_TRUE(s.run_until([&] { return s.received().mpps > 0; }));
    s.recorder().start_recording();
    int steps = 0, moves = 0;
    std::size_t packets_seen = s.received().mpps;
    std::chrono::milliseconds last_step{-1000};
    const auto moving = [&](std::chrono::milliseconds gone) {
        while (moves < static_cast<int>(gone.count() / 250) + 1) {
            s.move_pointer(ds::point{static_cast<short>(60 + (moves % 10) * 12), static_cast<short>(60 + (moves % 5) * 10)});
            s.move_participant_pointer(ds::point{static_cast<short>(150 - (moves % 8) * 9), static_cast<short>(120)});
            ++moves;
        }
        if (s.received().mpps > packets_seen && gone - last_step >= 400ms) {
            s.step_pattern();
            packets_seen = s.received().mpps;
            last_step = gone;
            ++steps;
        }
    };
    s.presenter().get_host_interface().allow_mouse(s.participant_id(), true);
    s.run_for(2000ms, moving);
    const int first_part = steps;
    s.recorder().pause_recording();
    s.run_for(500ms);
    s.recorder().start_recording();
    const int moves_before = moves;
    last_step = std::chrono::milliseconds{-1000};
    const auto moving_on = [&](std::chrono::milliseconds gone) {
        moves -= moves_before;
        moving(gone);
        moves += moves_before;
    };
    s.run_for(1500ms, moving_on);
    s.presenter().get_host_interface().allow_mouse(s.participant_id(), false);
    s.run_for(500ms, [&](std::chrono::milliseconds gone) { moving_on(gone + 1500ms); });
    s.run_for(800ms);
    const fs::path file = out_folder() / (name + ".zvtrec");
    std::error_code ignored;
    fs::remove(file, ignored);
    EXPECT_TRUE(s.recorder().save(file.wstring(), true));
    const std::uint64_t last_frame = fnv_of_pixels(s.participant_display()->pixels());

    ds::sp::recording_reader reader(ds::sp::file_source(file.wstring()));
    const auto items = read_items(reader);
    std::map<std::string, int> counts;
    std::int32_t first_time = 0, last_time = 0;
    for (const auto& i : items) {
        const std::string d = describe(i);
        counts[d.substr(0, d.find_first_of(" 0123456789"))]++;
    }
    if (!items.empty()) first_time = items.front().time, last_time = items.back().time;
    std::ostringstream t;
    t << name << ".zvtrec\n";
    t << "  bytes: " << fs::file_size(file) << "\n";
    t << "  duration (footer): " << reader.footer().duration << " ms; first item at " << first_time << " ms, last at "
      << last_time << " ms\n";
    t << "  audio: " << reader.audio_size() << " bytes at offset " << reader.audio_offset();
    if (reader.audio_size() > 0) t << ", decodes to " << audio_seconds(reader) << " s of silence (the null device)";
    t << "\n  picture: the presenter's whole screen, 1280 x 1024; the pattern's bars in a window at (40, 40) 160 x 120, "
         "black elsewhere (only the pattern program is shared);\n    the red square moved 8 px to the right at each step, a step at most every 400 ms once the participant had a new picture ("
      << first_part << " steps before the pause, " << steps << " in all);\n"
         "    the presenter (Hanna) and, while it holds the pointer, the participant (Gustav) move their pointers every 250 ms\n";
    t << "  items: " << items.size() << " (";
    bool first = true;
    for (const auto& [k, n] : counts) {
        t << (first ? "" : ", ") << k << " " << n;
        first = false;
    }
    t << ")\n  key frames (offset, time ms):";
    for (const auto& k : reader.footer().key_frames) t << " (" << k.offset << ", " << k.time << ")";
    t << "\n  users (id name):";
    for (const auto& u : reader.footer().users) {
        std::string n;
        ds::append_narrow_lossy(n, u.name);
        t << " " << u.id << " " << n;
    }
    t << "\n  the participant's picture after each mpp below: FNV-1a 64 over each pixel's 4 bytes (little-endian\n"
         "  0x00RRGGBB, rows from the top) of what its engine decoded\n";
    const std::vector<std::uint64_t> pictures = pictures_after(items, s.received(), last_frame);
    t << "  every item (time ms: what):\n";
    std::size_t mpp_index = 0;
    for (const auto& i : items) {
        t << "    " << i.time << ": " << describe(i);
        if (i.type == ds::sp::content_type::mpp) t << " -> picture " << hex(pictures.at(mpp_index++));
        t << "\n";
    }
    EXPECT_GE(reader.footer().key_frames.size(), 2u);
    EXPECT_GT(counts["mice"], 0);
    return t.str();
}

TEST(TestRecordings, Make) {
    ds::texts::build_all_for(ds::texts::english);
    fs::create_directories(out_folder());
    std::string facts =
        "Recordings made by tests/win32/make_test_recordings.cpp under Wine (the harness's null sound device):\n"
        "a presenter records its session through the local server while a participant watches, both in one\n"
        "process, the presenter grabbing the real screen (16-bit colour), the recorder the program's own.\n"
        "Made again (new bytes, new facts) with: ZV_RUN_DIR=$PWD/build/win-x86_64/harness scripts/wine-harness.sh\n"
        "  scripts/wine-run build/win-x86_64/tests/win_make_test_recordings.exe\n"
        "The null device delivers its silence faster than real time: the audio is longer than the pictures.\n"
        "Item times are ms from the recording's start; the pause's 500 ms are not in them.\n"
        "The participant's pictures are given as hashes of what its engine decoded (see the line's note).\n\n";
    facts += make_recording("pattern_with_audio", true) + "\n";
    facts += make_recording("pattern_without_audio", false);
    std::ofstream(out_folder() / "recordings.txt", std::ios::binary) << facts;
}

} // namespace
