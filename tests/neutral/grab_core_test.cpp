// The grab step over a canvas of the test's own: monitors and stripe counts, pacing of sweeps,
// check-only passes, the frame flag, failed stripes, the encode buffer's room, and what the
// control monitor hears.
#include "engine/grabber/grab_core.hpp"
#include "engine/multipart.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/timer.hpp"
#include "support/grab_picture.hpp"
#include "support/helpers.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace ds::grab;
using ds::grab_result;

// Tests drive a grab_core step by step over an in-memory canvas and compare each grab_result with
// what the canvas noted. A test writes pixels into the canvas's frame, the core has stripes of it
// copied into the capture buffer, and the results say which stripe was taken and how many bytes it
// encoded to. Where the picture itself matters, a guest picture takes the same results and is
// compared with the frame. Time comes from the shared test_now, which tests only move forward and
// do not reset, so they reckon with differences. The first step announces the full image and sizes
// the canvas, so pixels are written after it.
std::uint64_t test_now = 1000000;
std::uint64_t test_clock() { return test_now; }

struct clock_guard {
    // Constructing the guard installs the test clock and keeps the one it replaced, which the
    // destructor puts back. Tests declare it before the canvas and the core, so it is destroyed
    // after both.
    ds::clock_function before = ds::set_clock(&test_clock);
    ~clock_guard() { ds::set_clock(before); }
};

// A screen of the test's own: the picture is whatever `frame` holds when a stripe is drawn.
class test_canvas : public stripe_canvas {
public:
    // The number of monitors, the primary's width and height, then the secondary's width, height
    // and origin. The default is one 64 x 40 screen, which 10 parts cut into stripes of 4 rows.
    screen_layout layout{1, 64, 40, 0, 0, 0, 0};
    std::vector<std::uint32_t> frame;
    // Left empty, it lets all stripes be drawn. Returning false makes draw_stripe fail, but only
    // after the attempt is noted in `drawn` and `as_read`.
    std::function<bool(const stripe&)> draw_ok;
    std::vector<std::uint32_t> drawn; // parts, in order
    std::vector<bool> as_read;        // whether each was drawn right after the one before in its step
    bool at_once = true;
    int resizes = 0, resets = 0;

    screen_layout detect_layout() override { return layout; }
    void resize(std::uint32_t w, std::uint32_t h) override {
        ++resizes;
        width = w;
        capture_.assign(std::size_t(w) * h, 0);
        mask_.assign(capture_.size(), 0);
        known_.assign(capture_.size(), 0);
        // Only the pixel count is compared: a resize to the same count keeps what a test wrote,
        // while another count replaces the whole frame with a single colour.
        if (frame.size() != capture_.size()) frame.assign(capture_.size(), 0x123456);
    }
    void reset_window_list() override { ++resets; }
    bool stripes_at_once() const override { return at_once; }
    bool draw_stripe(const stripe& s) override {
        drawn.push_back(s.part);
        as_read.push_back(s.windows_as_read);
        if (draw_ok && !draw_ok(s)) return false;
        // Stripes span the full width, so one contiguous copy is enough. At width 64, part 6 of 10
        // starts at row 24: the copy begins at pixel 1536 and takes 4 * 64 = 256 pixels.
        const std::size_t at = std::size_t(s.first_row) * width, n = std::size_t(s.rows) * width;
        std::copy(frame.begin() + at, frame.begin() + at + n, capture_.begin() + at);
        return true;
    }
    // These point into vectors that resize() reassigns, so a pointer fetched before a resize may
    // dangle after it.
    std::uint32_t* capture() override { return capture_.data(); }
    std::uint32_t* mask() override { return mask_.data(); }
    std::uint32_t* known_desktop() override { return known_.data(); }
    std::uint32_t width = 0;

private:
    std::vector<std::uint32_t> capture_, mask_, known_;
};

// The default interval of 300 ms is why the tests move the clock by 300 to let the next sweep
// begin.
grab_settings settings(std::int32_t parts, bool check_only = false, std::uint32_t interval = 300) {
    grab_settings s;
    s.max_parts = parts;
    s.check_only = check_only;
    s.interval_ms = interval;
    return s;
}

using guest_picture = zv_test::grab_picture;

// The second flag asks for both monitors and the third for the secondary; with the third off, the
// primary alone is grabbed. The clock stands still across the n steps, so at most the sweep
// already due or under way can progress.
std::vector<grab_result> steps(grab_core& core, int n) {
    std::vector<grab_result> out;
    for (int i = 0; i < n; ++i) out.push_back(core.grab(false, true, false));
    return out;
}

// The expected count is the greatest divisor of the height that does not exceed the maximum asked
// for and stays below 256. For 1050 rows and 16 it is 15. For 1080 and 300 it is 216, although 270
// divides too, and for 1024 and 256 it is 128. A maximum of zero or less, or a height of 0, gives
// 1.
TEST(GrabCore, PartCounts) {
    struct row {
        std::int32_t max;
        std::uint32_t height, parts;
    } rows[] = {
        {10, 1080, 10}, {16, 1050, 15}, {0, 1080, 1}, {-3, 1080, 1}, {300, 1080, 216},
        {256, 1024, 128}, {10, 5, 5}, {10, 7, 7}, {10, 1, 1}, {10, 0, 1}, {16, 1024, 16},
    };
    for (const row& r : rows) {
        EXPECT_EQ(part_count(r.max, r.height), r.parts) << r.max << " " << r.height;
        if (r.height > 0) {
            EXPECT_EQ(r.height % r.parts, 0u);
            EXPECT_NO_THROW(ds::image_metrics(1, r.height, r.parts, r.parts - 1));
        }
    }
    // 1080 rows in 10 parts of 108, 1050 in 15 of 70
    EXPECT_EQ(ds::image_metrics(1920, 1080, part_count(10, 1080), 0).part_rows(), 108u);
    EXPECT_EQ(ds::image_metrics(1680, 1050, part_count(16, 1050), 0).part_rows(), 70u);
}

// Both monitors count only if the secondary is asked for too and is there. The area is then the
// rectangle around the two: with the secondary at x = -1280 it is 1280 + 1920 = 3200 wide, as high
// as the taller one, and starts at -1280. With it above, the height is 1024 + 1080 = 2104,
// starting at -1024.
TEST(GrabCore, MonitorSelection) {
    const screen_layout one{1, 1920, 1080, 0, 0, 0, 0};
    const screen_layout right{2, 1920, 1080, 1280, 1024, 1920, 0};
    const screen_layout left{2, 1920, 1080, 1280, 1024, -1280, 0};
    const screen_layout above{2, 1920, 1080, 1280, 1024, 0, -1024};
    struct row {
        const char* what;
        screen_layout l;
        bool both, secondary;
        picture_area area;
    } rows[] = {
        {"one monitor", one, true, false, {1920, 1080, 0, 0}},
        {"both asked, one there", one, true, true, {1920, 1080, 0, 0}},
        {"secondary asked, one there", one, false, true, {1920, 1080, 0, 0}},
        {"primary of two", right, false, false, {1920, 1080, 0, 0}},
        {"both switch on, secondary off", right, true, false, {1920, 1080, 0, 0}},
        {"the secondary alone", right, false, true, {1280, 1024, 1920, 0}},
        {"side by side, right", right, true, true, {3200, 1080, 0, 0}},
        {"side by side, left", left, true, true, {3200, 1080, -1280, 0}},
        {"above", above, true, true, {1920, 2104, 0, -1024}},
        {"the secondary above", above, false, true, {1280, 1024, 0, -1024}},
    };
    for (const row& r : rows) EXPECT_EQ(select_picture(r.l, r.both, r.secondary), r.area) << r.what;
}

TEST(GrabCore, TheFirstStepIsAFullImageTheNextDrawsPartZero) {
    clock_guard clock;
    test_canvas canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(10, true));
    // The announcement carries the size and the part count but no stripe, so nothing is drawn or
    // encoded in this step.
    const grab_result full = core.grab(false, true, false);
    EXPECT_TRUE(full.full_image);
    EXPECT_EQ(full.width, 64u);
    EXPECT_EQ(full.height, 40u);
    EXPECT_EQ(full.parts, 10u);
    EXPECT_EQ(full.part, 0u);
    EXPECT_EQ(full.size, 0u);
    EXPECT_EQ(canvas.resets, 1);
    EXPECT_TRUE(canvas.drawn.empty());
    // with check-only passes on, the first look at part 0 finds the change (everything is new)
    EXPECT_EQ(core.grab(false, true, false).part, ds::grab_result::nothing);
    EXPECT_EQ(canvas.drawn, std::vector<std::uint32_t>{0});
    // The look at part 0 only compared. The sweep it sets off begins at part 0 again, so that
    // stripe is drawn a second time and only now encoded.
    const grab_result first = core.grab(false, true, false);
    EXPECT_EQ(canvas.drawn, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_EQ(first.part, 0u);
    EXPECT_GT(first.size, 0u);
}

TEST(GrabCore, OnlyTheLastStripeOfTheFirstSweepCarriesTheFrameFlag) {
    clock_guard clock;
    test_canvas canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(10));
    core.grab(false, true, false);
    for (int sweep = 0; sweep < 2; ++sweep) {
        for (std::uint32_t part = 0; part < 10; ++part) {
            const grab_result r = core.grab(false, true, false);
            ASSERT_EQ(r.part, part);
            // The flag marks the first complete picture: it comes with part 9 of the first sweep
            // and not with the second sweep, where the unchanged stripes have size 0.
            EXPECT_EQ(r.frame_flag, sweep == 0 && part == 9) << "sweep " << sweep << " part " << part;
            EXPECT_EQ(r.ends_frame(), sweep == 0 && part == 9);
            EXPECT_EQ(r.size > 0, sweep == 0) << "the first sweep counts every stripe as changed";
        }
        test_now += 300;
    }
}

TEST(GrabCore, ASweepStartsWhenTheIntervalHasPassed) {
    clock_guard clock;
    test_canvas canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(10, false, 300));
    core.grab(false, true, false);
    // The clock does not move during the first sweep, so this is also the moment it started: the
    // next one is due at start + 300, hence 180 ms left at start + 120.
    const std::uint64_t start = test_now;
    // while a sweep goes on a step has work; after it, not until the interval has passed
    EXPECT_EQ(core.next_step_in_ms(), 0u);
    steps(core, 10);
    test_now = start + 120;
    EXPECT_EQ(core.next_step_in_ms(), 180u);
    test_now = start + 299;
    EXPECT_EQ(core.next_step_in_ms(), 1u);
    EXPECT_EQ(core.grab(false, true, false).part, ds::grab_result::nothing);
    test_now = start + 300;
    EXPECT_EQ(core.next_step_in_ms(), 0u);
    const grab_result r = core.grab(false, true, false);
    EXPECT_EQ(r.part, 0u);
    EXPECT_FALSE(r.full_image);
    // the interval counts from the start of the sweep, not from its end
    steps(core, 9);
    test_now = start + 599;
    EXPECT_EQ(core.grab(false, true, false).part, ds::grab_result::nothing);
    test_now = start + 600;
    EXPECT_EQ(core.grab(false, true, false).part, 0u);
}

TEST(GrabCore, CheckOnlyPassesSendNothingUntilAChangeThenASweepStartsAtOnce) {
    clock_guard clock;
    test_canvas canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(10, true, 300));
    guest_picture guest;
    // The guest has to take the results from the very first step: later sweeps encode only what
    // changed, so the comparison at the end rests on the pixels of this first sweep.
    for (const auto& r : steps(core, 12)) guest.take(r, core); // full image, one look, a sweep
    EXPECT_TRUE(core.sweep_done());
    // nothing changes: the next sweeps only compare, each in one step (the windows read once)
    for (int sweep = 0; sweep < 3; ++sweep) {
        test_now += 300;
        canvas.drawn.clear();
        canvas.as_read.clear();
        EXPECT_EQ(core.grab(false, true, false).part, ds::grab_result::nothing);
        EXPECT_EQ(canvas.drawn, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        EXPECT_EQ(canvas.as_read, (std::vector<bool>{false, true, true, true, true, true, true, true, true, true}));
        // More steps within the same interval must not draw again. The count of 10 below would
        // grow if a finished check began anew without waiting.
        for (const auto& r : steps(core, 10)) EXPECT_EQ(r.part, ds::grab_result::nothing);
        EXPECT_EQ(canvas.drawn.size(), 10u);
        EXPECT_GT(core.next_step_in_ms(), 0u); // between two checks a step has nothing to do
    }
    // while each stripe waits for the desktop, a stripe a step, each reading the windows
    canvas.at_once = false;
    canvas.drawn.clear();
    canvas.as_read.clear();
    test_now += 300;
    for (const auto& r : steps(core, 10)) EXPECT_EQ(r.part, ds::grab_result::nothing);
    EXPECT_EQ(canvas.drawn, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(canvas.as_read, std::vector<bool>(10, false));
    canvas.at_once = true;
    canvas.drawn.clear();
    // a change in stripe 6 (rows 24..27): the check pass stops there
    canvas.frame[std::size_t(25) * 64 + 3] = 0xFF00FF;
    test_now += 300;
    EXPECT_EQ(core.grab(false, true, false).part, ds::grab_result::nothing);
    EXPECT_EQ(canvas.drawn, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(core.sweep_done());
    // The check stopped at part 6 without comparing 7 to 9, so the sweep that follows goes back to
    // part 0 and covers the whole picture.
    EXPECT_EQ(core.current_part(), 0u);
    EXPECT_EQ(core.next_step_in_ms(), 0u); // the sweep that sends the change starts at once
    // no waiting for the interval: a normal sweep, only stripe 6 encoded
    std::vector<std::uint32_t> encoded;
    for (const auto& r : steps(core, 10)) {
        // In a sweep that sends, an unchanged stripe still comes back under its index, with size
        // 0, whereas a check-only step reports `nothing`.
        EXPECT_NE(r.part, ds::grab_result::nothing);
        if (r.size) encoded.push_back(r.part);
        guest.take(r, core);
    }
    EXPECT_EQ(encoded, std::vector<std::uint32_t>{6});
    // The guest holds colours reduced to 16 bits, so the frame is reduced the same way before the
    // two are compared.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t p : canvas.frame) expected.push_back(zv_test::reduced(p, ds::color_depth::bits_16));
    EXPECT_EQ(guest.pixels(), expected);
}

TEST(GrabCore, AStripeThatCannotBeDrawnIsTriedAgain) {
    clock_guard clock;
    test_canvas canvas;
    int failures = 2;
    // The counter drops only when part 9 is asked for, because && stops early for the other parts.
    // Two attempts at part 9 fail and the third succeeds.
    canvas.draw_ok = [&](const stripe_canvas::stripe& s) { return !(s.part == 9 && failures-- > 0); };
    grab_core core(canvas, ds::color_depth::bits_16, settings(10));
    core.grab(false, true, false);
    steps(core, 9);
    for (int i = 0; i < 2; ++i) {
        // A failed stripe keeps its place: the step reports part 9 with size 0 and the next step
        // asks for it again. Moving on would end the first sweep with rows the guest has not
        // received.
        const grab_result r = core.grab(false, true, false);
        EXPECT_EQ(r.part, 9u);
        EXPECT_EQ(r.size, 0u);
        EXPECT_TRUE(r.frame_flag) << "the first sweep is still going";
    }
    const grab_result r = core.grab(false, true, false);
    EXPECT_EQ(r.part, 9u);
    EXPECT_GT(r.size, 0u);
    EXPECT_TRUE(r.ends_frame());
}

TEST(GrabCore, TheLastStripesWorstCaseFitsTheEncodeBuffer) {
    clock_guard clock;
    test_canvas canvas;
    canvas.layout = {1, 33, 8, 0, 0, 0, 0};
    grab_core core(canvas, ds::color_depth::bits_24, settings(2));
    core.grab(false, true, false);
    // every pixel differs from its neighbours: one command per cell in the last stripe
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 33; ++x) canvas.frame[y * 33 + x] = ((x + y) % 2) ? 0x000000 : 0xFFFFFF;
    guest_picture guest;
    // The result of the first step was not kept, so the guest learns the size from a hand-made
    // full image of 33 x 8 in 2 parts.
    guest.take({true, 33, 8, 0, 2, 0, true, 0}, core);
    core.grab(false, true, false);
    const grab_result last = core.grab(false, true, false);
    ASSERT_EQ(last.part, 1u);
    EXPECT_EQ(last.size, ds::rect_encoding::worst_case_bytes(33 * 4));
    // Data of a part is placed from that part's offset, so the last stripe has the least room
    // behind it: offset plus size must still lie within the buffer.
    EXPECT_LE(ds::image_metrics(last).part_offset() + last.size, core.encode_buffer_size());
    // Part 0 was not passed on to the guest, so the comparison starts at pixel 33 * 4 = 132, the
    // first of part 1. At 24 bits the black and white pixels are compared unreduced.
    guest.take(last, core);
    for (std::size_t i = 33 * 4; i < guest.frame.size(); ++i) ASSERT_EQ(guest.pixels()[i], canvas.frame[i]) << i;
}

TEST(GrabCore, ANewSizeStartsAFullImageWithTheNewPartCount) {
    clock_guard clock;
    test_canvas canvas;
    canvas.layout = {2, 64, 40, 32, 30, 64, 0};
    grab_core core(canvas, ds::color_depth::bits_16, settings(16));
    EXPECT_EQ(core.grab(false, false, false).parts, 10u); // 16 does not divide 40
    steps(core, 3);
    // The switches change after three of ten stripes, with no move of the clock. The picture
    // becomes 64 + 32 = 96 wide and stays 40 high, the taller of the two, so the part count
    // remains 10.
    const grab_result both = core.grab(false, true, true);
    EXPECT_TRUE(both.full_image);
    EXPECT_EQ(both.width, 96u);
    EXPECT_EQ(both.height, 40u);
    EXPECT_EQ(both.parts, 10u);
    EXPECT_EQ(canvas.resizes, 2);
    test_now += 300; // a new size is seen when a sweep may start
    // The secondary alone is 32 x 30. Since 16 does not divide 30, the count becomes 15, and the
    // area starts where that monitor stands, at x = 64.
    const grab_result secondary = core.grab(false, false, true);
    EXPECT_TRUE(secondary.full_image);
    EXPECT_EQ(secondary.width, 32u);
    EXPECT_EQ(secondary.height, 30u);
    EXPECT_EQ(secondary.parts, 15u);
    EXPECT_EQ(core.area().origin_x, 64);
}

TEST(GrabCore, NoStripeSettingOrAScreenWithoutSizeDoesNotCrash) {
    clock_guard clock;
    test_canvas canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(0));
    EXPECT_EQ(core.grab(false, true, false).parts, 1u);
    // With a single part, part 0 is also the last stripe of the first sweep, so it ends the frame.
    const grab_result r = core.grab(false, true, false);
    EXPECT_EQ(r.part, 0u);
    EXPECT_TRUE(r.ends_frame());
    canvas.layout = {1, 64, 0, 0, 0, 0, 0};
    test_now += 300;
    EXPECT_EQ(zv_test::message_of([&] { core.grab(false, true, false); }), L"grabber: the screen has no size!");
    // The exception must leave the core able to go on: with the earlier layout back and another
    // interval passed, the next step takes part 0.
    canvas.layout = {1, 64, 40, 0, 0, 0, 0};
    test_now += 300;
    EXPECT_EQ(core.grab(false, true, false).part, 0u) << "the picture goes on as it was";
}

TEST(GrabCore, ACanvasThatCannotResizeIsAskedAgainNextStep) {
    clock_guard clock;
    struct failing : test_canvas {
        int fail = 1;
        void resize(std::uint32_t w, std::uint32_t h) override {
            // The counter lets only the first call throw; later calls reach the canvas's own
            // resize.
            if (fail-- > 0) throw ds::exception(L"no bitmap");
            test_canvas::resize(w, h);
        }
    } canvas;
    grab_core core(canvas, ds::color_depth::bits_16, settings(10));
    EXPECT_EQ(zv_test::message_of([&] { core.grab(false, true, false); }), L"no bitmap");
    // The step that threw announced nothing, so the full image is still owed. Had the core taken
    // the size as set, it would go on to stripes on a canvas whose buffers are still empty.
    EXPECT_TRUE(core.grab(false, true, false).full_image);
    EXPECT_GT(core.grab(false, true, false).size, 0u);
}

TEST(GrabCore, TheControlMonitorHearsOfEveryStripeTaken) {
    clock_guard clock;
    struct monitor : control_monitor_link {
        std::vector<std::string> log;
        bool refresh = false;
        void set_picture(std::uint32_t w, std::uint32_t h, std::uint32_t p) override {
            log.push_back("picture " + std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(p));
        }
        void show(bool) override {}
        bool refresh_pending() const override { return refresh; }
        void refresh_done() override {
            // Clearing the flag here limits the refresh to one sweep; left set, it would stay
            // pending for the next.
            refresh = false;
            log.push_back("refreshed");
        }
        void stripe_taken(const std::uint32_t* picture, std::uint32_t part, bool unchanged) override {
            ASSERT_NE(picture, nullptr);
            log.push_back(std::to_string(part) + (unchanged ? " same" : " changed"));
        }
    } m;
    test_canvas canvas;
    canvas.layout = {1, 16, 4, 0, 0, 0, 0};
    grab_core core(canvas, ds::color_depth::bits_16, settings(2));
    // The core calls the monitor through this pointer during later steps, so the monitor is
    // declared before the core and outlives it. It is set before the first step to hear of the
    // picture's size as well.
    core.set_control_monitor(&m);
    steps(core, 3);
    EXPECT_EQ(m.log, (std::vector<std::string>{"picture 16x4/2", "0 changed", "1 changed"}));
    m.log.clear();
    steps(core, 2); // unchanged, no refresh pending: nothing
    EXPECT_TRUE(m.log.empty());
    // A pending refresh makes unchanged stripes heard too, for a monitor that must redraw
    // everything. refresh_done follows the last stripe, here part 1 of 2.
    m.refresh = true;
    test_now += 300;
    steps(core, 2);
    EXPECT_EQ(m.log, (std::vector<std::string>{"0 same", "1 same", "refreshed"}));
}

TEST(GrabCore, TheStripeWatchSeesTheMarkersOfEachStripeThatGoesOutAndTheColumnsOfItsChanges) {
    clock_guard clock;
    struct watch : ds::stripe_watch {
        struct shown {
            std::uint32_t part, first, end;
            std::vector<std::uint32_t> markers;
        };
        std::vector<shown> log;
        void stripe_markers(std::uint32_t part, const std::uint32_t* markers, std::uint32_t width, std::uint32_t rows,
                            std::uint32_t first_column, std::uint32_t end_column) override {
            // The markers are copied because the log is read after the call has returned. One
            // stripe has 16 * 2 = 32 of them.
            log.push_back({part, first_column, end_column, std::vector<std::uint32_t>(markers, markers + width * rows)});
        }
    } w;
    test_canvas canvas;
    canvas.layout = {1, 16, 4, 0, 0, 0, 0};
    grab_core core(canvas, ds::color_depth::bits_24, settings(2));
    core.set_stripe_watch(&w);
    steps(core, 3); // the full image, then both stripes as new
    ASSERT_EQ(w.log.size(), 2u);
    EXPECT_EQ(w.log[1].part, 1u);
    EXPECT_EQ(w.log[1].first, 0u);
    // The end column is one past the last, so a stripe that is new throughout spans 0 to 16.
    EXPECT_EQ(w.log[1].end, 16u);
    w.log.clear();

    canvas.frame[1 * 16 + 5] = 0x00FF0000;
    // Row 1, column 5 and row 0, column 9 both lie in part 0, which holds rows 0 and 1. One range
    // covers both changes: from 5 to 9 + 1 = 10.
    canvas.frame[0 * 16 + 9] = 0x0000FF00;
    test_now += 300;
    const std::vector<grab_result> r = steps(core, 2);
    ASSERT_EQ(w.log.size(), 1u) << "the unchanged stripe is not shown";
    EXPECT_EQ(w.log[0].part, 0u);
    EXPECT_EQ(w.log[0].first, 5u);
    EXPECT_EQ(w.log[0].end, 10u);
    std::vector<std::uint32_t> expected(32, ds::marker::keep);
    // Changed pixels carry their colour with the set mark, the other 30 say keep. Positions count
    // from the stripe's first row, so row 1, column 5 is entry 21. At 24 bits the colours are
    // unreduced.
    expected[16 + 5] = 0x00FF0000 | ds::marker::set;
    expected[9] = 0x0000FF00 | ds::marker::set;
    EXPECT_EQ(w.log[0].markers, expected) << "as the guests apply them, before the rect encoding";
    EXPECT_GT(r[0].size, 0u);
    // A null pointer takes the watch off. The change to pixel 5 would otherwise add an entry in
    // the next sweep, so the log staying at 1 shows that it is no longer called.
    core.set_stripe_watch(nullptr);
    canvas.frame[5] = 0x000000FF;
    test_now += 300;
    steps(core, 2);
    EXPECT_EQ(w.log.size(), 1u);
}

} // namespace
