// The grabber on the real screen: the pattern program shows a shared window (bars, a square, a
// band of alternating pixels) and a magenta window of another application over part of it. What
// the grabber encodes, decoded as a guest decodes it, is the shared window through the colour
// table and black everywhere else, at every depth; a moved square sends only its stripes.
#include "engine/multipart.hpp"
#include "engine/rect_encoding.hpp"
#include "support/grab_picture.hpp"
#include "support/helpers.hpp"
#include "windows/grabber/desktop_windows.hpp"
#include "windows/grabber/direct_draw.hpp"
#include "windows/grabber/grabber.hpp"

#include "pattern_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace {

using pattern_test::pattern_window;

constexpr int screen_w = 1280, screen_h = 1024;
const RECT shared_rect{100, 100, 500, 400};
const RECT cover_rect{380, 250, 580, 370};

// What a guest makes of the grabber's results.
using guest_picture = zv_test::grab_picture;

ds::grab::grab_settings test_settings() {
    ds::grab::grab_settings s;
    s.interval_ms = 100;
    s.max_parts = 16;
    s.check_only = true;
    return s;
}

std::string differences(const std::vector<std::uint32_t>& got, const std::vector<std::uint32_t>& want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    std::size_t n = 0, first = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && n++ == 0) first = i;
    if (n == 0) return "";
    std::ostringstream s;
    s << n << " pixels differ, the first at (" << first % screen_w << ", " << first / screen_w << "): " << std::hex
      << got[first] << " instead of " << want[first];
    return s.str();
}

class GrabberOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ds::app_list_callbacks c;
        c.app_added = [this](const std::wstring& key, const std::wstring& exe, const std::wstring& name, bool shared) {
            added.push_back(exe);
            reports.push_back({key, exe, name, shared});
            if (exe == L"pattern_bars.exe") bars_key = key;
            EXPECT_FALSE(shared) << "share new apps is off";
        };
        c.app_renamed = [this](const std::wstring& key, const std::wstring& name) { renamed.emplace_back(key, name); };
        grabber.set_app_list_callbacks(c);
        ASSERT_NE(bars.window(), nullptr);
        ASSERT_NE(cover.window(), nullptr);
        // the groups appear and the desktop settles; then the presenter shares the bars
        for (int i = 0; i < 200 && (bars_key.empty() || grabber.rules().settle_counters()[1] < 15); ++i) step();
        ASSERT_FALSE(bars_key.empty());
        grabber.share_app(bars_key, true);
    }

    ds::grab_result step() {
        ds::grab_result r;
        try {
            r = grabber.grab();
        } catch (const ds::exception& e) {
            ADD_FAILURE() << "a grab step failed: " << zv_test::narrow(e.message);
            return r;
        }
        guest.take(r, grabber.core());
        if (r.part != ds::grab_result::nothing && !r.full_image) {
            if (r.size > 0) encoded.insert(r.part);
            else if (r.ends_frame()) ++failed_last;
        }
        return r;
    }

    // a full image and its first sweep, all of it at the guest
    void full_sweep() {
        grabber.request_full_image();
        const ULONGLONG end = GetTickCount64() + 20000;
        bool full = false;
        while (GetTickCount64() < end) {
            const ds::grab_result r = step();
            if (r.full_image) {
                full = true;
                encoded.clear();
            }
            if (full && r.ends_frame() && r.size > 0) return;
            Sleep(1);
        }
        ADD_FAILURE() << "no complete sweep";
    }

    // steps until a sweep that started with a change has ended
    void changed_sweep() {
        encoded.clear();
        const ULONGLONG end = GetTickCount64() + 20000;
        bool sweeping = false;
        while (GetTickCount64() < end) {
            const ds::grab_result r = step();
            if (r.part != ds::grab_result::nothing) sweeping = true;
            if (sweeping && r.part == r.parts - 1) return;
            Sleep(1);
        }
        ADD_FAILURE() << "no sweep after the change";
    }

    std::vector<std::uint32_t> expected(ds::color_depth::type depth) {
        return pattern_test::expected_picture(pattern_test::screen_pixels(screen_w, screen_h), screen_w, screen_h,
                                              shared_rect, cover_rect, depth);
    }

    pattern_window bars{L"pattern_bars.exe", L"ZvPatternBars", shared_rect};
    pattern_window cover{L"pattern_cover.exe", L"ZvPatternCover", cover_rect};
    ds::grabber grabber{ds::color_depth::bits_24, test_settings()};
    guest_picture guest;
    std::wstring bars_key;
    std::vector<std::wstring> added;
    struct report {
        std::wstring key, exe, name;
        bool shared;
    };
    std::vector<report> reports;
    std::vector<std::pair<std::wstring, std::wstring>> renamed;
    std::set<std::uint32_t> encoded;
    int failed_last = 0;
};

TEST_F(GrabberOnScreen, TheSharedWindowAndNothingElseAtEveryDepth) {
    EXPECT_EQ(std::count(added.begin(), added.end(), L"pattern_bars.exe"), 1);
    EXPECT_EQ(std::count(added.begin(), added.end(), L"pattern_cover.exe"), 1);
    EXPECT_EQ(grabber.get_app_window_count(bars_key), 1u);
    for (int d = 0; d <= 4; ++d) {
        const auto depth = static_cast<ds::color_depth::type>(d);
        grabber.set_color_depth(depth);
        full_sweep();
        ASSERT_EQ(guest.width, static_cast<std::uint32_t>(screen_w));
        ASSERT_EQ(guest.height, static_cast<std::uint32_t>(screen_h));
        EXPECT_EQ(guest.parts, 16u);
        EXPECT_EQ(encoded.size(), 16u) << "the first sweep sends every stripe";
        const std::vector<std::uint32_t> got = guest.pixels();
        EXPECT_EQ(differences(got, expected(depth)), "") << "depth " << d;
        EXPECT_EQ(std::count(got.begin(), got.end(), 0xFF00FFu), 0) << "the cover shows through at depth " << d;
        const std::string name = "grabber_depth" + std::to_string(d) + ".bmp";
        pattern_test::save_picture(name.c_str(), got, screen_w, screen_h);
    }
    pattern_test::save_picture("grabber_screen.bmp", pattern_test::screen_pixels(screen_w, screen_h), screen_w, screen_h);
}

TEST_F(GrabberOnScreen, TheApplicationListNamesThePatternProgramsByTheirWindows) {
    const auto report_of = [&](const std::wstring& exe) -> const report* {
        const report* found = nullptr;
        for (const report& r : reports)
            if (r.exe == exe) {
                EXPECT_EQ(found, nullptr) << zv_test::narrow(exe) << " reported twice";
                found = &r;
            }
        return found;
    };
    const wchar_t* programs[] = {L"pattern_bars.exe", L"pattern_cover.exe"};
    const HWND windows[] = {bars.window(), cover.window()};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(zv_test::narrow(programs[i]));
        const report* r = report_of(programs[i]);
        ASSERT_NE(r, nullptr);
        // an application is its executable's path, shown by its window's text
        EXPECT_TRUE(ds::grab::equals_ignoring_case(
            r->key, ds::grab::application_key_of_path(pattern_test::exe_folder() + programs[i])))
            << zv_test::narrow(r->key);
        wchar_t title[64] = {};
        GetWindowTextW(windows[i], title, 64);
        EXPECT_EQ(r->name, title);
        EXPECT_FALSE(r->shared);
        EXPECT_EQ(grabber.get_app_window_count(r->key), 1u);
        const auto entry = grabber.rules().table().find(r->key);
        ASSERT_NE(entry, grabber.rules().table().end());
        EXPECT_EQ(entry->second.display_name, r->name);
    }
    EXPECT_EQ(report_of(L"pattern_cover.exe")->name, L"cover");
    EXPECT_TRUE(renamed.empty());
    // the shared flag is the presenter's: reported as it was, kept as it is now
    EXPECT_TRUE(grabber.rules().table().at(bars_key).shared);
    // a new window text renames the application, once
    bars.step();
    const std::wstring now = L"bars " + std::to_wstring(bars.title_numbers()[0]) + L" " +
                             std::to_wstring(bars.title_numbers()[1]) + L" " + std::to_wstring(bars.title_numbers()[2]);
    const ULONGLONG end = GetTickCount64() + 20000;
    while (renamed.empty() && GetTickCount64() < end) {
        step();
        Sleep(1);
    }
    for (int i = 0; i < 5; ++i) step();
    EXPECT_EQ(renamed, (std::vector<std::pair<std::wstring, std::wstring>>{{bars_key, now}}));
}

TEST_F(GrabberOnScreen, AMovedSquareSendsOnlyTheStripesItCrossed) {
    full_sweep();
    // nothing changes: check-only passes send nothing
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(step().size, 0u);
        Sleep(2);
    }
    const std::vector<int> before = bars.title_numbers();
    bars.step();
    const std::vector<int> after = bars.title_numbers();
    ASSERT_EQ(after[0], before[0] + 1);
    changed_sweep();
    // the square's rows in screen coordinates, in stripes of 64 rows
    const int top = shared_rect.top + after[2], bottom = top + 40;
    std::set<std::uint32_t> crossed;
    for (int row = top; row < bottom; ++row) crossed.insert(static_cast<std::uint32_t>(row / 64));
    EXPECT_EQ(encoded, crossed);
    EXPECT_EQ(differences(guest.pixels(), expected(ds::color_depth::bits_24)), "");
}

TEST_F(GrabberOnScreen, ASharedWindowMovedDuringASweepIsDrawnWhereItIsNowInTheRestOfIt) {
    full_sweep();
    grabber.request_full_image();
    // the full image and the first four stripes of its sweep
    const ULONGLONG end = GetTickCount64() + 20000;
    bool full = false;
    std::uint32_t drawn = 0;
    while (drawn < 4 && GetTickCount64() < end) {
        const ds::grab_result r = step();
        full = full || r.full_image;
        if (full && !r.full_image && r.size > 0) drawn = r.part + 1;
    }
    ASSERT_EQ(drawn, 4u);
    const RECT moved{shared_rect.left, 560, shared_rect.right, 560 + (shared_rect.bottom - shared_rect.top)};
    ASSERT_TRUE(MoveWindow(bars.window(), moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top, TRUE));
    const auto shown_there = [&] {
        const auto counts = pattern_test::bar_colour_counts(pattern_test::screen_pixels(screen_w, screen_h), screen_w, moved);
        return std::all_of(counts.begin(), counts.end(), [](int n) { return n >= 200; });
    };
    while (!shown_there() && GetTickCount64() < end) Sleep(10);
    ASSERT_TRUE(shown_there()) << "the bars do not show where they were moved to";
    bool ended = false;
    while (!ended && GetTickCount64() < end) ended = step().ends_frame();
    ASSERT_TRUE(ended);
    // from the fifth stripe (row 256) on, the picture is the screen as it is now
    const std::size_t from = std::size_t(4 * 64) * screen_w;
    const std::vector<std::uint32_t> got = guest.pixels(),
                                     want = pattern_test::expected_picture(pattern_test::screen_pixels(screen_w, screen_h),
                                                                           screen_w, screen_h, moved, cover_rect,
                                                                           ds::color_depth::bits_24);
    EXPECT_EQ(differences(std::vector<std::uint32_t>(got.begin() + std::ptrdiff_t(from), got.end()),
                          std::vector<std::uint32_t>(want.begin() + std::ptrdiff_t(from), want.end())),
              "");
}

TEST_F(GrabberOnScreen, WithdrawingTheSharedApplicationBlacksItOut) {
    full_sweep();
    grabber.share_app(bars_key, false);
    full_sweep();
    const std::vector<std::uint32_t> got = guest.pixels();
    EXPECT_EQ(std::count(got.begin(), got.end(), 0u), static_cast<std::ptrdiff_t>(got.size())) << "nothing is shared";
}

TEST_F(GrabberOnScreen, HighSpeedModeSendsTheWholeScreenWithoutTheRules) {
    ds::grab::grab_settings s = test_settings();
    s.high_speed = true;
    ds::grabber fast(ds::color_depth::bits_24, s);
    EXPECT_TRUE(fast.switches().desktop) << "high-speed mode shares the desktop";
    guest_picture whole;
    bool full = false, done = false;
    for (int i = 0; i < 200 && !done; ++i) {
        const ds::grab_result r = fast.grab();
        whole.take(r, fast.core());
        full = full || r.full_image;
        done = full && r.ends_frame() && r.size > 0;
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(fast.rules().table().empty()) << "no pass of the sharing rules";
    EXPECT_EQ(differences(whole.pixels(), pattern_test::screen_pixels(screen_w, screen_h)), "")
        << "nothing is blacked out, the cover included";
}

TEST(Grabber, ABitmapTheSystemCannotMakeFailsInsteadOfHanging) {
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(zv_test::message_of([&] { ds::grabber_bitmap b(screen, 0, 0); }), L"CreateDIBSection() failed!");
    EXPECT_EQ(zv_test::message_of([&] { ds::grabber_bitmap b(screen, 100000, 10); }),
              L"CreateDIBSection() failed: the picture is too large!");
    ds::grabber_bitmap fine(screen, 64, 8);
    EXPECT_NE(fine.bits(), nullptr);
    ReleaseDC(nullptr, screen);
}

TEST(Grabber, DwmapiComesFromTheSystemFolderWhateverTheEnvironmentSays) {
    SetEnvironmentVariableW(L"SYSTEMROOT", L"C:\\nowhere");
    const ds::dwm_library& dwm = ds::dwm_library::instance();
    EXPECT_TRUE(dwm.loaded()) << zv_test::narrow(dwm.path());
    EXPECT_EQ(dwm.path(), ds::system_library_path(L"dwmapi.dll"));
    // Wine answers E_NOTIMPL for the cloak, which counts as visible
    EXPECT_TRUE(dwm.visible(GetDesktopWindow()));
}

TEST(Grabber, OnWindows7TheDirectDrawHolderAndTheCursorSwapFailSoft) {
    {
        ds::grabber g(ds::color_depth::bits_16, test_settings());
        // without the desktop's Program Manager window there is nothing to switch composition off for
        EXPECT_FALSE(ds::direct_draw::instance().enabled());
        EXPECT_STREQ(ds::direct_draw::instance().last_failure(), "Program Manager");
        for (int i = 0; i < 40 && !g.cursor_replaced(); ++i) g.grab();
        EXPECT_TRUE(g.cursor_replaced()) << "tried once, whatever the result";
        EXPECT_EQ(g.get_app_window_count(L"no such application"), 0u);
    }
    EXPECT_FALSE(ds::direct_draw::instance().enabled());
}

TEST(Grabber, APointerWindowHiddenForASkippedStripeComesBack) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZvTestPointer";
    RegisterClassW(&wc);
    HWND pointer = CreateWindowExW(WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_NOACTIVATE, L"ZvTestPointer", L"ds_mouse",
                                   WS_POPUP | WS_VISIBLE, 700, 10, 20, 30, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(pointer, nullptr);
    SetLayeredWindowAttributes(pointer, 0, 254, LWA_ALPHA);
    {
        ds::grabber g(ds::color_depth::bits_16, test_settings());
        g.share_transparent_windows(true);
        int skipped = 0;
        for (int i = 0; i < 12; ++i) {
            const ds::grab_result r = g.grab();
            // the desktop settles: stripe 0, which the pointer lies on, is skipped
            if (!r.full_image && r.part == 0 && r.size == 0) ++skipped;
            BYTE alpha = 0;
            DWORD flags = 0;
            ASSERT_TRUE(GetLayeredWindowAttributes(pointer, nullptr, &alpha, &flags));
            EXPECT_EQ(alpha, 254) << "after step " << i;
            Sleep(110); // a retried stripe 0 waits for the interval like any sweep start
        }
        EXPECT_GT(skipped, 5);
    }
    DestroyWindow(pointer);
}

} // namespace
