// The recorder's pause against a clock that moves on every time it is read, as a real one may.
#include "qvs/fstream.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/session_recorder.hpp"
#include "foundation/strings.hpp"
#include "foundation/first_failure.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
namespace sp = ds::sp;

// The pause's timeshift is the recording's last item: its time is the duration the footer gives,
// or a player would find an item after the recording's end.
TEST(RecorderPause, TheLastTimeshiftIsTheDuration) {
    // the recorder's console lines go nowhere while it runs
    struct quiet {
        std::stringstream console;
        std::streambuf* old = std::cout.rdbuf(console.rdbuf());
        ~quiet() { std::cout.rdbuf(old); }
    } q;
    std::uint64_t clock = 5000;
    sp::recorder_platform p;
    p.now = [&] { return clock++; };
    p.has_recording_device = [] { return false; };
    const fs::path folder = fs::absolute("recorder_pause_test");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path dest = folder / "paused.zvtrec";
    // the temporary files beside it
#ifdef _WIN32
    _putenv_s("TEMP", folder.string().c_str());
#else
    setenv("TEMP", folder.string().c_str(), 1);
#endif
    try {
        sp::session_recorder rec(p);
        rec.start_recording();
        rec.add_full_image(10, 10, 1);
        rec.pause_recording();
        rec.start_recording();
        rec.remove_mouse(3);
        ASSERT_TRUE(rec.save(ds::to_wide(dest.string()), false));
    } catch (...) {
        FAIL() << ds::narrow(ds::describe_exception(std::current_exception()));
    }
    {
        sp::recording_reader r(sp::file_source(ds::to_wide(dest.string())));
        std::vector<std::int32_t> shifts;
        for (sp::recorded_item i; r.next(i);) {
            EXPECT_LE(i.time, r.footer().duration) << "an item after the end";
            if (i.type == sp::content_type::timeshift) shifts.push_back(i.time);
        }
        ASSERT_EQ(shifts.size(), 2u);
        EXPECT_EQ(shifts.back(), r.footer().duration);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
