// The participant's navigation bar costs nothing while it rests: its slide timer runs only while
// it slides, and the pointer's moves start a slide again.
#include "dialog_support.hpp"

#include "gui/dialogs/guest_navigation.hpp"
#include "gui/dialogs/guest_window.hpp"

using namespace dialog_test;
using ds::gui::dialogs::guest_window;

namespace {

constexpr long bar_out = ds::gui::dialogs::GuestNavigation::hidden_x;
constexpr long bar_in = ds::gui::dialogs::GuestNavigation::shown_x;

struct still_display : ds::display_gui_interface {
    explicit still_display(ds::window* w) : w(w) {}
    void enable_scrollphase(bool) override {}
    void scroll(std::int32_t, std::int32_t) override {}
    void set_draw_mode(std::uint32_t) override {}
    ds::window* get_window() override { return w; }
    ds::window* w;
};

struct GuestBarIdle : ::testing::Test {
    std::unique_ptr<ds::window> w = popup(100, 100, 640, 480, WS_OVERLAPPEDWINDOW);
    still_display display{w.get()};
    ds::popup_dialogs popups;
    std::unique_ptr<guest_window> g;

    void SetUp() override {
        put_pointer(500, 400);
        g = std::make_unique<guest_window>(display, ds::client_type::guest, ds::gui::dialogs::guest_window_callbacks{},
                                           popups);
        w->show();
        drain();
    }
    void TearDown() override {
        g.reset();
        popups.clear();
        drain();
    }
    HWND bar() { return g->navigation().hwnd(); }
    long bar_x() { return g->navigation().rect_in_parent().left; }
    void put_pointer(int x, int y) {
        POINT p{x, y};
        ClientToScreen(w->hwnd(), &p);
        SetCursorPos(p.x, p.y);
    }
    // the bar's timer messages while a timer of 20 periods of the slide's runs out once
    int bar_timers_during_200_ms() {
        const ULONGLONG end = GetTickCount64() + 15000;
        const UINT_PTR mine = SetTimer(w->hwnd(), 0x7A11, 200, nullptr);
        EXPECT_NE(mine, 0u);
        int bar_ticks = 0;
        for (bool done = false; !done && GetTickCount64() < end;) {
            MSG m;
            if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
                continue;
            }
            if (m.message == WM_TIMER && m.hwnd == w->hwnd() && m.wParam == mine) done = true;
            else if (m.message == WM_TIMER && m.hwnd == bar()) ++bar_ticks;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        KillTimer(w->hwnd(), mine);
        return bar_ticks;
    }
};

TEST_F(GuestBarIdle, ARestingBarHasNoTimerAndThePointerStartsItsSlides) {
    // made in, the bar slides out by its timer, then rests
    ASSERT_TRUE(pump_until([&] { return bar_x() == bar_out; }));
    EXPECT_EQ(bar_timers_during_200_ms(), 0);
    // the pointer over the picture away from the bar: nothing to slide
    put_pointer(400, 300);
    drain();
    EXPECT_EQ(bar_timers_during_200_ms(), 0);
    EXPECT_EQ(bar_x(), bar_out);
    // onto the bar's visible edge: it slides in, then rests again
    put_pointer(3, 260);
    ASSERT_TRUE(pump_until([&] { return bar_x() == bar_in; }));
    EXPECT_TRUE(g->navigation().hovering());
    EXPECT_EQ(bar_timers_during_200_ms(), 0);
    // over its buttons it stays; off it, it slides out again
    put_pointer(100, 250);
    drain();
    EXPECT_EQ(bar_timers_during_200_ms(), 0);
    EXPECT_EQ(bar_x(), bar_in);
    put_pointer(500, 100);
    ASSERT_TRUE(pump_until([&] { return bar_x() == bar_out; }));
    EXPECT_EQ(bar_timers_during_200_ms(), 0);
}

} // namespace
