// The machines' lines of a long session: a presenter idling for half an hour writes its grab
// transition at every poll, and its log must still begin with the session's start and stay
// small, every other line as it came and the repeats counted, not lost.
#include "foundation/timer.hpp"
#include "foundation/transition_log.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// the console's lines while it lives
class console_capture {
public:
    console_capture() : before_(std::cout.rdbuf(out_.rdbuf())) {}
    ~console_capture() { std::cout.rdbuf(before_); }
    std::string text() const { return out_.str(); }

private:
    std::ostringstream out_;
    std::streambuf* before_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The lines the presenter writes on the console in half an hour of an idle session: its login
// transitions, then the grab transition at every poll (140 a second, as measured in a 25-minute
// run) with the statistics line the session log writes every 55 seconds, then the session's end.
TEST(TransitionLog, HalfAnHourIdleKeepsItsStartAndStaysSmall) {
    constexpr std::uint64_t polls_per_second = 140, seconds = 30 * 60;
    std::string text;
    {
        console_capture console;
        ds::log_machine_transition("hm", "init_state", "connect_license_state");
        ds::log_machine_transition("hm", "connect_license_state", "connect_session_state");
        ds::log_machine_transition("hm", "connect_session_state", "wait_for_full_image_request_state");
        ds::log_machine_transition("hm", "wait_for_full_image_request_state", "send_grab_state");
        for (std::uint64_t s = 0; s < seconds; ++s) {
            for (std::uint64_t i = 0; i < polls_per_second; ++i) ds::log_machine_transition("hm", "idle_state", "send_grab_state");
            if (s % 55 == 54) std::cout << "(SSL-PING) TX bytes: 1000   RX bytes: 200\n";
        }
        ds::log_machine_transition("hm", "idle_state", "wait_for_switch_view_state");
        text = console.text();
    }
    EXPECT_LT(text.size(), 1000000u);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.front(), "~~> hm::init_state --> connect_license_state");
    EXPECT_EQ(lines[3], "~~> hm::wait_for_full_image_request_state --> send_grab_state");
    EXPECT_EQ(lines[4], "~~> hm::idle_state --> send_grab_state");
    EXPECT_EQ(lines.back(), "~~> hm::idle_state --> wait_for_switch_view_state");
    // the repeats are counted: the line once and its counts make every poll
    const std::regex counted(R"(~~> hm::idle_state --> send_grab_state \((\d+) more times?\))");
    std::uint64_t written = 0, pings = 0;
    for (const std::string& l : lines) {
        std::smatch m;
        if (l == "~~> hm::idle_state --> send_grab_state") ++written;
        else if (std::regex_match(l, m, counted)) written += std::stoull(m[1]);
        else if (l.find("SSL-PING") != std::string::npos) ++pings;
    }
    EXPECT_EQ(written, polls_per_second * seconds);
    EXPECT_EQ(pings, seconds / 55);
}

// Changes that differ follow each other as they came; a run's count comes before the line that
// ends it, and a run of one is no run.
TEST(TransitionLog, OtherLinesStayAsTheyCame) {
    std::ostringstream out;
    {
        ds::transition_log log(out, 1000);
        for (const char* l : {"a", "b", "b", "b", "a", "c", "c"}) log.write(l);
    }
    EXPECT_EQ(out.str(), "a\nb\nb (2 more times)\na\nc\nc (1 more time)\n");
}

} // namespace

namespace {

// counts the flushes of what is written through it
class flush_counter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return 0;
    }
};

std::uint64_t fake_ms = 0;
std::uint64_t fake_clock() { return fake_ms; }

} // namespace

// While the idle presenter's run is counted, what else the program writes to the console (a
// participant's key, a file's progress) still reaches its log within a second: the console is
// flushed once a second, not at each of the 140 polls, nor never.
TEST(TransitionLog, ACountedRunStillFlushesTheConsoleOnceASecond) {
    const ds::clock_function before = ds::set_clock(fake_clock);
    flush_counter buffer;
    std::ostream out(&buffer);
    {
        ds::transition_log log(out);
        log.write("~~> hm::idle_state --> send_grab_state");
        const int first = buffer.flushes;
        for (int ms = 0; ms < 10000; ms += 7) {
            fake_ms += 7;
            log.write("~~> hm::idle_state --> send_grab_state");
        }
        EXPECT_GE(buffer.flushes - first, 9);
        EXPECT_LE(buffer.flushes - first, 11);
    }
    ds::set_clock(before);
}
