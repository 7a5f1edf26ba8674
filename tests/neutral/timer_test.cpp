/*
 * Checks the timer, the tick conversion, the signed time offset and the rectangle helpers against
 * numbers worked out by hand. The timer cases read time from one shared variable, which a fixture
 * installs as the library's clock and takes out again afterwards, so they move time by assignment
 * and need no sleeps. The remaining cases call free functions directly, and one of them reads the
 * library's own clock.
 */
#include "foundation/exception.hpp"
#include "foundation/geometry.hpp"
#include "foundation/timer.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::uint64_t fake_now = 0;
std::uint64_t fake_clock() { return fake_now; }

struct FakeClock : ::testing::Test {
    ds::clock_function before = nullptr;
    // set_clock() hands back the clock it replaces. TearDown() must put that one back, or later
    // tests would read the frozen variable.
    void SetUp() override { before = ds::set_clock(&fake_clock); }
    void TearDown() override { ds::set_clock(before); }
};

TEST_F(FakeClock, TimerCountsDownAndRestartsPeriodically) {
    fake_now = 5000;
    ds::timer t(1000);
    fake_now = 5400;
    EXPECT_EQ(t.remaining(), 600);
    EXPECT_FALSE(t.expired());
    fake_now = 6000;
    EXPECT_EQ(t.remaining(), 0);
    fake_now = 7000;
    EXPECT_EQ(t.remaining(), 0);
    EXPECT_TRUE(t.expired());

    // Time steps back, yet 1100 ms have passed since 5000, so the timer is due. The new period
    // starts at 6100, the moment of the check, not at 6000.
    fake_now = 6100;
    EXPECT_TRUE(t.check_restart());
    EXPECT_EQ(t.start(), 6100u);
    fake_now = 6200;
    EXPECT_FALSE(t.check_restart());
}

TEST_F(FakeClock, SetRemainingExpirePauseResume) {
    fake_now = 5000;
    ds::timer t(1000);
    fake_now = 5400;
    t.set_remaining(250);
    // The duration stays 1000 and the start moves: 5400 - (1000 - 250) = 4650.
    EXPECT_EQ(t.start(), 4650u);
    EXPECT_EQ(t.remaining(), 250);
    t.expire();
    EXPECT_TRUE(t.expired());

    fake_now = 5000;
    t.restart(1000);
    fake_now = 5200;
    t.pause();
    EXPECT_TRUE(t.paused());
    fake_now = 5700;
    t.resume();
    // The pause lasted 500 ms, so the start moves from 5000 to 5500; at 5700 that leaves 800.
    EXPECT_EQ(t.start(), 5500u);
    EXPECT_EQ(t.remaining(), 800);
}

TEST(Clock, CounterToMillisecondsDoesNotOverflow) {
    EXPECT_EQ(ds::counter_to_ms(3000, 1000), 3000u);
    EXPECT_EQ(ds::counter_to_ms(1234567, 1000000), 1234u);
    // 3 GHz counter after 200 days: counter * 1000 would need 70 bits
    const std::uint64_t f = 3000000000ull, seconds = 200ull * 86400;
    EXPECT_EQ(ds::counter_to_ms(seconds * f + f / 2, f), seconds * 1000 + 500);
    EXPECT_EQ(ds::counter_to_ms(UINT64_MAX, 10000000), UINT64_MAX / 10000000 * 1000 + (UINT64_MAX % 10000000) / 10000);
    const std::uint64_t a = ds::now_ms(), b = ds::now_ms();
    EXPECT_LE(a, b);
}

TEST(TimeOffset, SignedThirtyTwoBits) {
    EXPECT_EQ(ds::get_time_offset(1000, 500), -500);
    EXPECT_EQ(ds::get_time_offset(0, 0x7FFFFFFF), 0x7FFFFFFF);
    EXPECT_EQ(ds::get_time_offset(7, 7), 0);
    try {
        ds::get_time_offset(0, 0x80000000ull);
        FAIL();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"get_time_offset() overflow");
    }
}

TEST(Geometry, RectanglesAndPoints) {
    const ds::rect a(0, 0, 10, 10);
    EXPECT_FALSE(ds::intersection(a, ds::rect(10, 0, 20, 10)).has_value()) << "touching edges do not overlap";
    EXPECT_EQ(*ds::intersection(a, ds::rect(5, 5, 20, 20)), ds::rect(5, 5, 10, 10));
    EXPECT_FALSE(ds::intersection(ds::rect(), ds::rect(-5, -5, 5, 5)).has_value());
    EXPECT_FALSE(ds::intersection(ds::rect(-5, -5, 5, 5), ds::rect()).has_value());
    EXPECT_FALSE(a.contains(ds::point{10, 5}));
    EXPECT_TRUE(a.contains(ds::point{0, 0}));
    EXPECT_FALSE(a.contains(ds::no_position));
    EXPECT_EQ(ds::bounding_rect(ds::rect(1, 2, 3, 4), ds::rect(-1, 3, 2, 9)), ds::rect(-1, 2, 3, 9));
    EXPECT_EQ(ds::rect(ds::point{3, 4}, ds::basic_size<long>{10, 20}), ds::rect(3, 4, 13, 24));
    // -1.5 becomes -1, where rounding down would give -2.
    EXPECT_EQ(ds::scale(ds::rect(-3, 3, 7, 9), 0.5, 1.5), ds::rect(-1, 4, 3, 13)) << "truncated toward zero";
    EXPECT_EQ(ds::no_position.x, -32768);
    EXPECT_EQ(ds::no_position, (ds::point{-32768, -32768}));
}

} // namespace
