#include "foundation/timer.hpp"
#include "windows/critical_section.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#include <windows.h>

TEST(CriticalSection, RecursiveExcludesOtherThreadsAndWarnsOnSecondInit) {
    ds::critical_section_init();
    ASSERT_TRUE(ds::critical_section_initialised());

    std::wstringstream captured;
    std::wstreambuf* old = std::wcout.rdbuf(captured.rdbuf());
    ds::critical_section_init();
    std::wcout.rdbuf(old);
    EXPECT_EQ(captured.str(), L"WARN: Skipping call to \"InitializeCriticalSection(&cs)\". FUnction has already been "
                              L"called once!\n");

    std::atomic<bool> other_got_it{false};
    std::thread other;
    {
        ds::critical_section_guard outer;
        ds::critical_section_guard inner; // the same thread may enter again
        other = std::thread([&] {
            ds::critical_section_guard g;
            other_got_it = true;
        });
        Sleep(100);
        EXPECT_FALSE(other_got_it.load()) << "held by this thread";
    } // released: the other thread gets it now
    other.join();
    EXPECT_TRUE(other_got_it.load());
    ds::critical_section_delete();
    EXPECT_FALSE(ds::critical_section_initialised());
    ds::critical_section_delete(); // a second delete does nothing
}

TEST(Clock, PerformanceCounterAdvancesInMilliseconds) {
    const std::uint64_t a = ds::now_ms();
    Sleep(50);
    const std::uint64_t b = ds::now_ms();
    EXPECT_GE(b - a, 40u);
    EXPECT_LT(b - a, 5000u);
}

TEST(Speech, ReturnsWhereTheVoiceCannotSpeak) {
    // Wine creates the voice but Speak is not implemented: the call must come back
    ds::Text_to_speech(L"Zentrova");
    ds::get_speaker().speak(L"test");
    SUCCEED();
}
