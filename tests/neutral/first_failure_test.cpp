// The first failure of a boundary with no caller: kept once, rethrown once, and dropped when the
// work it belonged to was reset in between.
#include "foundation/exception.hpp"
#include "foundation/first_failure.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::wstring raised(ds::first_failure& f) {
    try {
        f.rethrow_once();
    } catch (const ds::exception& e) {
        return e.message;
    } catch (const std::exception& e) {
        return L"std: " + std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what()));
    }
    return L"";
}

TEST(FirstFailure, KeepsTheFirstAndRaisesItOnce) {
    ds::first_failure f;
    EXPECT_FALSE(f.holds());
    EXPECT_EQ(raised(f), L"");
    EXPECT_FALSE(f.guard([] { throw ds::exception(L"first"); }));
    EXPECT_FALSE(f.guard([] { throw std::runtime_error("second"); }));
    EXPECT_TRUE(f.guard([] {}));
    EXPECT_TRUE(f.holds());
    EXPECT_EQ(raised(f), L"first");
    EXPECT_EQ(raised(f), L"") << "raised twice";
    EXPECT_FALSE(f.guard([] { throw std::runtime_error("later"); }));
    EXPECT_EQ(raised(f), L"std: later");
}

TEST(FirstFailure, AFailureOfWorkThatWasResetMeanwhileIsDropped) {
    ds::first_failure f;
    // the thread tags its step, the GUI thread resets, then the step's failure arrives
    const auto tag = f.generation();
    f.clear();
    EXPECT_FALSE(f.capture(std::make_exception_ptr(ds::exception(L"stale")), tag));
    EXPECT_FALSE(f.holds());
    EXPECT_EQ(raised(f), L"");
    // work tagged after the reset still counts
    EXPECT_TRUE(f.capture(std::make_exception_ptr(ds::exception(L"fresh")), f.generation()));
    f.clear();
    EXPECT_EQ(raised(f), L"") << "clear forgets what is held";
}

TEST(FirstFailure, ThreadsCaptureOnlyOne) {
    ds::first_failure f;
    std::thread a([&] { f.guard([] { throw ds::exception(L"x"); }); });
    std::thread b([&] { f.guard([] { throw ds::exception(L"x"); }); });
    a.join();
    b.join();
    EXPECT_EQ(raised(f), L"x");
    EXPECT_EQ(raised(f), L"");
    EXPECT_EQ(ds::describe_exception(std::make_exception_ptr(42)), L"an exception of unknown type");
}

} // namespace
