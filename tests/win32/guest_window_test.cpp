// The participant's window with the presenter's picture and its navigation bar, driven with real
// keys and clicks; the display and the controller are recording fakes.
#include "dialog_support.hpp"

#include "foundation/texts.hpp"
#include "gui/dialogs/guest_main_dialog.hpp"
#include "gui/dialogs/guest_navigation.hpp"
#include "gui/dialogs/guest_window.hpp"
#include "gui/dialogs/message_box.hpp"
#include "windows/input.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

using namespace dialog_test;
using ds::gui::dialogs::guest_window;
using ds::gui::dialogs::GuestMainDialog;
using ds::gui::dialogs::GuestNavigation;

namespace {

struct recording_display : ds::display_gui_interface {
    explicit recording_display(ds::window* w) : w(w) {}
    void enable_scrollphase(bool on) override { phases.push_back(on); }
    void scroll(std::int32_t dx, std::int32_t dy) override {
        EXPECT_TRUE(!phases.empty() && phases.back()) << "scrolled outside the scroll phase";
        scrolled_x += dx;
        scrolled_y += dy;
    }
    void set_draw_mode(std::uint32_t mode) override { modes.push_back(mode); }
    ds::window* get_window() override { return w; }

    ds::window* w;
    std::vector<bool> phases;
    std::vector<std::uint32_t> modes;
    std::int32_t scrolled_x = 0, scrolled_y = 0;
};

void press(WORD vk) { real_keys({{vk, true}, {vk, false}}); }

bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

RECT rect_of(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

// How many pixels of a child window's client area on the screen (what its parent shows of it),
// outside the given rectangles, are a neutral grey: the colours of a title band, where a window
// without a title shows its body.
int grey_pixels(HWND w, const std::vector<ds::rect>& beside) {
    RECT client{}, parent{};
    GetClientRect(w, &client);
    GetClientRect(GetParent(w), &parent);
    POINT origin{0, 0}, parent_origin{0, 0};
    ClientToScreen(w, &origin);
    ClientToScreen(GetParent(w), &parent_origin);
    dib pixels(client.right, client.bottom);
    capture(pixels, origin.x, origin.y);
    const ds::rect shown(parent_origin.x - origin.x, parent_origin.y - origin.y,
                         parent_origin.x - origin.x + parent.right, parent_origin.y - origin.y + parent.bottom);
    int grey = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x) {
            const ds::basic_point<long> p{x, y};
            if (!shown.contains(p) || std::any_of(beside.begin(), beside.end(), [&](const ds::rect& r) { return r.contains(p); }))
                continue;
            const std::uint32_t c = pixels.at(x, y);
            const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            const int high = std::max({r, g, b}), low = std::min({r, g, b});
            if (high >= 40 && high - low <= 12) ++grey;
        }
    return grey;
}

struct GuestWindow : ::testing::Test {
    std::unique_ptr<ds::window> w = popup(100, 100, 640, 480, WS_OVERLAPPEDWINDOW);
    recording_display display{w.get()};
    ds::popup_dialogs popups;
    std::vector<ds::mouse_action> mice;
    std::vector<ds::keyboard_action> sent_keys;
    int files = 0, leaves = 0;
    std::unique_ptr<guest_window> g;

    // the picture: black, as the display paints what it has not received yet
    ds::brush black{RGB(0, 0, 0)};
    void paint_black() {
        w->set_message_handler(WM_PAINT, [this](ds::window& self, WPARAM, LPARAM) -> ds::message_result {
            ds::paint_guard paint(self.hwnd());
            ds::fill_rect(paint.dc().hdc(), self.client_rect(), black.handle());
            return {0, true};
        });
    }
    void make(ds::client_type::type type = ds::client_type::guest) {
        paint_black();
        ds::gui::dialogs::guest_window_callbacks c;
        c.show_files = [this] { ++files; };
        c.leave = [this] { ++leaves; };
        c.send_mouse_action = [this](const ds::mouse_action& a) { mice.push_back(a); };
        c.send_keyboard_action = [this](const ds::keyboard_action& a) { sent_keys.push_back(a); };
        g = std::make_unique<guest_window>(display, type, c, popups);
        w->show();
        focus();
    }
    void focus() {
        SetForegroundWindow(hwnd());
        SetActiveWindow(hwnd());
        SetFocus(hwnd());
        drain();
    }
    void TearDown() override {
        mouse_button(false);
        g.reset();
        popups.clear();
        drain();
    }
    HWND hwnd() const { return w->hwnd(); }
    HWND bar() { return g->navigation().hwnd(); }
    // the bar's left edge in the window's client area
    long bar_x() { return g->navigation().rect_in_parent().left; }
    // a point of the window's client area on the screen
    POINT at(int x, int y) const {
        POINT p{x, y};
        ClientToScreen(hwnd(), &p);
        return p;
    }
    int ticks_until(long x, int at_most = 30) {
        for (int n = 1; n <= at_most; ++n) {
            g->navigation().tick();
            if (bar_x() == x) return n;
        }
        return -1;
    }
    // the leave question on the screen, or null
    HWND question() { return window_titled(ds::texts::leave_session_text(1)); }
    // clicks the question's button of that text
    void answer(const std::wstring& text) {
        const auto* b = child_with_text(children_of(question()), text);
        ASSERT_NE(b, nullptr);
        click_button(b->handle);
        drain();
    }
};

TEST_F(GuestWindow, F11GivesTheWholeScreenAsPopupAndASecondF11RestoresRectAndStyleExactly) {
    make();
    const RECT before = rect_of(hwnd());
    const LONG_PTR style_before = GetWindowLongPtrW(hwnd(), GWL_STYLE);
    press(VK_F11);
    ASSERT_TRUE(pump_until([&] { return g->full_screen(); }));
    drain();
    EXPECT_TRUE(same_rect(rect_of(hwnd()), RECT{0, 0, 1280, 1024}));
    // the system adds WS_CLIPSIBLINGS to every top-level window
    EXPECT_EQ(GetWindowLongPtrW(hwnd(), GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CLIPSIBLINGS),
              static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    EXPECT_EQ(ds::window_text(g->navigation().full_screen_button().hwnd()), ds::texts::guest_navigation_text(1));
    screenshot_rect(rect_of(hwnd()), "guest_window_full_screen");
    press(VK_F11);
    ASSERT_TRUE(pump_until([&] { return !g->full_screen(); }));
    drain();
    EXPECT_TRUE(same_rect(rect_of(hwnd()), before));
    EXPECT_EQ(GetWindowLongPtrW(hwnd(), GWL_STYLE), style_before);
    EXPECT_EQ(ds::window_text(g->navigation().full_screen_button().hwnd()), ds::texts::guest_navigation_text(0));
    g->leave_full_screen(); // not in full screen: nothing
    EXPECT_TRUE(same_rect(rect_of(hwnd()), before));
}

TEST_F(GuestWindow, ScaledClickStartsNoDragAndAfterF9DraggingScrollsByTheMovement) {
    make();
    const POINT start = at(300, 300);
    mouse_to(start.x, start.y);
    mouse_button(true);
    mouse_button(false);
    drain();
    EXPECT_FALSE(g->dragging());
    EXPECT_TRUE(display.phases.empty());

    press(VK_F9);
    ASSERT_TRUE(pump_until([&] { return g->draw_mode() == 0; }));
    EXPECT_EQ(display.modes, std::vector<std::uint32_t>{0});
    EXPECT_EQ(ds::window_text(g->navigation().zoom_button().hwnd()), ds::texts::guest_navigation_text(2));
    // the bar covers the left edge: the drag starts on the picture beside it
    mouse_to(start.x, start.y);
    drain();
    mouse_button(true);
    ASSERT_TRUE(pump_until([&] { return g->dragging(); }));
    EXPECT_EQ(GetCapture(), hwnd());
    EXPECT_EQ(GetCursor(), g->drag_cursor());
    mouse_to(start.x - 10, start.y - 20);
    ASSERT_TRUE(pump_until([&] { return display.scrolled_x == 10 && display.scrolled_y == 20; }))
        << display.scrolled_x << ", " << display.scrolled_y;
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return !g->dragging(); }));
    EXPECT_EQ(display.phases, (std::vector<bool>{true, false}));
    EXPECT_EQ(GetCapture(), nullptr);

    // a drag whose capture goes elsewhere is over: the picture is not left in the scroll phase
    mouse_button(true);
    ASSERT_TRUE(pump_until([&] { return g->dragging(); }));
    const auto other = popup(700, 700, 50, 50);
    SetCapture(other->hwnd());
    drain();
    EXPECT_FALSE(g->dragging());
    EXPECT_EQ(display.phases, (std::vector<bool>{true, false, true, false}));
    ReleaseCapture();
    mouse_button(false);
    drain();
}

TEST_F(GuestWindow, CtrlZAndF9ToggleTheZoomAndF12ShowsTheFiles) {
    make();
    // Ctrl is up again before the handler runs: what counts is its state at the key's release
    real_keys({{VK_CONTROL, true}, {'Z', true}, {'Z', false}, {VK_CONTROL, false}});
    ASSERT_TRUE(pump_until([&] { return display.modes.size() == 1; }));
    press('Z'); // without Ctrl: nothing
    press(VK_F9);
    press(VK_F12);
    ASSERT_TRUE(pump_until([&] { return files == 1; }));
    drain();
    EXPECT_EQ(display.modes, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(g->draw_mode(), 1u);
    EXPECT_EQ(ds::window_text(g->navigation().zoom_button().hwnd()), ds::texts::guest_navigation_text(3));
    EXPECT_TRUE(sent_keys.empty());
}

TEST_F(GuestWindow, CloseAsksOnceAndYesLeavesWhileNoKeepsTheSession) {
    make();
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    PostMessageW(hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return question() != nullptr; }));
    drain();
    EXPECT_EQ(popups.size(), 1u) << "a second close while the question is open asks nothing more";
    screenshot_rect(rect_of(question()), "guest_window_leave_question");
    answer(ds::texts::common_text(3));
    EXPECT_EQ(leaves, 0);
    EXPECT_TRUE(IsWindowVisible(hwnd()));
    popups.remove_closed();
    EXPECT_EQ(popups.size(), 0u);

    // the bar's quit asks as well
    click_button(g->navigation().quit_button().hwnd());
    ASSERT_TRUE(pump_until([&] { return question() != nullptr; }));
    answer(ds::texts::common_text(2));
    EXPECT_EQ(leaves, 1);
    EXPECT_FALSE(IsWindowVisible(hwnd()));
}

TEST_F(GuestWindow, TheBarSlidesInTenTicksWhileHoveredAndOutInTenWhenLeft) {
    // the pointer on the bar while it is made: it stays in
    const POINT edge = at(3, 260);
    SetCursorPos(edge.x, edge.y);
    make();
    GuestNavigation& n = g->navigation();
    const ds::rect r = n.rect_in_parent();
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.top, 200);
    EXPECT_EQ(r.width(), 209);
    EXPECT_EQ(r.height(), 138);
    EXPECT_EQ(GetParent(bar()), hwnd());
    EXPECT_EQ(ds::window_text(bar()), L"");
    EXPECT_FALSE(IsWindowVisible(n.close_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(n.minimise_button().hwnd()));

    const POINT away = at(500, 400);
    SetCursorPos(away.x, away.y);
    EXPECT_EQ(ticks_until(-190), 10);
    for (int i = 0; i < 3; ++i) n.tick();
    EXPECT_EQ(bar_x(), -190);
    // what the bar uncovered shows the picture again, without trails of the bar
    drain();
    pump_until([] { return false; }, 100);
    {
        const POINT uncovered = at(100, 300);
        dib strip(100, 1);
        capture(strip, uncovered.x, uncovered.y);
        int stale = 0;
        for (int x = 0; x < strip.width; ++x) stale += strip.at(x, 0) != 0;
        EXPECT_EQ(stale, 0);
        screenshot_rect(rect_of(hwnd()), "guest_window_bar_out");
    }
    SetCursorPos(edge.x, edge.y);
    EXPECT_EQ(ticks_until(-1), 10);
    EXPECT_TRUE(n.hovering());
    // out of the window entirely: the bar goes on as it went
    SetCursorPos(away.x, away.y);
    n.tick();
    EXPECT_EQ(bar_x(), -21);
    RECT outer = rect_of(hwnd());
    SetCursorPos(outer.right + 20, outer.bottom + 20);
    EXPECT_EQ(ticks_until(-190), 9);
    // and its own timer moves it as well, and its top drags nothing
    SetCursorPos(edge.x, edge.y);
    ASSERT_TRUE(pump_until([&] { return bar_x() == -1; }));
    POINT top{200, 12};
    ClientToScreen(bar(), &top);
    EXPECT_EQ(SendMessageW(bar(), WM_NCHITTEST, 0, MAKELPARAM(top.x, top.y)), HTCLIENT);
    SetCursorPos(edge.x, edge.y);
    EXPECT_TRUE(pump_until([&] { return bar_x() == -1; }));
    EXPECT_EQ(GetFocus(), hwnd()) << "sliding takes no focus from the picture's window";
}

TEST_F(GuestWindow, TheBarShowsItsButtonsOnScreen) {
    // the pointer on the bar: it stays in
    const POINT edge = at(3, 260);
    SetCursorPos(edge.x, edge.y);
    make();
    GuestNavigation& n = g->navigation();
    ASSERT_TRUE(pump_until([&] { return n.hovering() && bar_x() == -1; }));
    drain();
    pump_until([] { return false; }, 100);
    screenshot_rect(rect_of(hwnd()), "guest_window_bar");
    std::vector<expected_area> areas;
    for (ds::gui::controls::Button* b : {&n.zoom_button(), &n.full_screen_button(), &n.files_button(), &n.quit_button()})
        areas.emplace_back("button " + std::to_string(areas.size()), n, b->rect_in_parent());
    areas[0].button(1, ds::texts::guest_navigation_text(3), false);
    areas[1].button(1, ds::texts::guest_navigation_text(0), false);
    areas[2].button(1, ds::texts::guest_navigation_text(4), false);
    areas[3].button(1, ds::texts::guest_navigation_text(5), false);
    std::vector<const expected_area*> all;
    for (const expected_area& a : areas) all.push_back(&a);
    EXPECT_EQ(layout_differences(bar(), all), "");
    // the bar has no title: around its buttons only its body shows, no grey caption band
    std::vector<ds::rect> buttons;
    for (ds::gui::controls::Button* b : {&n.zoom_button(), &n.full_screen_button(), &n.files_button(), &n.quit_button()})
        buttons.push_back(b->rect_in_parent());
    EXPECT_EQ(grey_pixels(bar(), buttons), 0);
}

TEST_F(GuestWindow, APresenterWatchingASwitchedViewHasNoFilesAndQuitsTheSwitchedView) {
    make(ds::client_type::host);
    GuestNavigation& n = g->navigation();
    EXPECT_FALSE(IsWindowEnabled(n.files_button().hwnd()));
    EXPECT_TRUE(IsWindowEnabled(n.quit_button().hwnd()));
    EXPECT_EQ(ds::window_text(n.quit_button().hwnd()), ds::texts::guest_navigation_text(6));
    EXPECT_EQ(ds::texts::guest_navigation_text(6), L"Quit switchview");
    screenshot_rect(rect_of(bar()), "guest_window_bar_switched_view");
    // the main controller answers the window's close on that side
    int closes = 0;
    w->set_message_handler(WM_CLOSE, [&](ds::window&, WPARAM, LPARAM) -> ds::message_result {
        ++closes;
        return {0, true};
    });
    click_button(n.quit_button().hwnd());
    ASSERT_TRUE(pump_until([&] { return closes == 1; }));
    EXPECT_EQ(question(), nullptr);
}

TEST_F(GuestWindow, RemoteInputSendsKeysAndButtonsOnlyWhileOnAndTheBarStaysUsable) {
    make();
    g->set_remote_input(true);
    EXPECT_TRUE(g->navigation().remote_input());
    const POINT picture = at(400, 300);
    mouse_to(picture.x, picture.y);
    drain();
    mouse_button(true);
    mouse_button(false);
    press('A');
    press(VK_F9);
    ASSERT_TRUE(pump_until([&] { return sent_keys.size() == 4 && mice.size() == 2; }));
    EXPECT_EQ(mice[0].button, ds::mouse_action::L_BTN_DOWN);
    EXPECT_EQ(mice[1].button, ds::mouse_action::L_BTN_UP);
    EXPECT_EQ(sent_keys[0].type, ds::keyboard_action::KEY_DOWN);
    EXPECT_EQ(sent_keys[0].virtual_key, static_cast<std::uint32_t>('A'));
    EXPECT_EQ(sent_keys[1].type, ds::keyboard_action::KEY_UP);
    EXPECT_EQ(sent_keys[3].virtual_key, static_cast<std::uint32_t>(VK_F9));
    EXPECT_TRUE(display.modes.empty()) << "F9 went to the presenter";
    // the mark on the bar's edge, which stays visible when the bar is out
    drain();
    pump_until([] { return false; }, 100);
    const ds::rect mark = GuestNavigation::remote_input_mark();
    POINT m{(mark.left + mark.right) / 2, (mark.top + mark.bottom) / 2};
    ClientToScreen(bar(), &m);
    dib pixel(1, 1);
    capture(pixel, m.x, m.y);
    EXPECT_EQ(pixel.at(0, 0), rgb(230, 80, 40));
    screenshot_rect(rect_of(hwnd()), "guest_window_remote_input");

    // the bar's zoom with the mouse: it zooms, and nothing of it reaches the presenter
    const POINT edge = at(3, 260);
    mouse_to(edge.x, edge.y);
    ASSERT_TRUE(pump_until([&] { return bar_x() == -1; }));
    const POINT zoom = centre_of(g->navigation().zoom_button().hwnd());
    mouse_to(zoom.x, zoom.y);
    drain();
    mouse_button(true);
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return display.modes.size() == 1; }));
    EXPECT_EQ(mice.size(), 2u);
    EXPECT_EQ(GetFocus(), hwnd()) << "the keys go on to the picture's window";

    g->set_remote_input(false);
    mice.clear();
    sent_keys.clear();
    mouse_to(picture.x, picture.y);
    drain();
    mouse_button(true);
    mouse_button(false);
    press('A');
    drain();
    EXPECT_TRUE(mice.empty());
    EXPECT_TRUE(sent_keys.empty());
    capture(pixel, m.x, m.y);
    EXPECT_NE(pixel.at(0, 0), rgb(230, 80, 40));
}

// On one screen the keys and buttons the presenter replays for a participant reach the window in
// front, which can be the participant's own: that input is the program's, and neither goes to
// the presenter again nor acts here, while the participant's own input still does.
TEST_F(GuestWindow, InputThisProgramInjectedIsNeitherSentAgainNorTakenAsTheParticipants) {
    make();
    g->set_remote_input(true);
    const POINT picture = at(400, 300);
    mouse_to(picture.x, picture.y);
    drain();
    ds::windows_input_sink presenter;
    const auto scan = [](WORD vk) { return static_cast<std::uint8_t>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)); };
    const auto tap = [&](WORD vk) {
        presenter.key(static_cast<std::uint8_t>(vk), scan(vk), false, false);
        presenter.key(static_cast<std::uint8_t>(vk), scan(vk), false, true);
    };
    presenter.mouse(ds::input_sink::left_down, 0);
    presenter.mouse(ds::input_sink::left_up, 0);
    presenter.mouse(ds::input_sink::right_down, 0);
    presenter.mouse(ds::input_sink::right_up, 0);
    presenter.mouse(ds::input_sink::wheel, -120);
    tap('A');
    // the participant's own key comes after them: once it is sent, they were handled
    press('B');
    ASSERT_TRUE(pump_until([&] { return sent_keys.size() >= 2; }));
    drain();
    ASSERT_EQ(sent_keys.size(), 2u) << "first key sent: " << sent_keys[0].virtual_key;
    EXPECT_EQ(sent_keys[0].virtual_key, static_cast<std::uint32_t>('B'));
    EXPECT_EQ(sent_keys[1].virtual_key, static_cast<std::uint32_t>('B'));
    EXPECT_TRUE(mice.empty()) << mice.size() << " mouse actions, the first " << mice[0].button;
    EXPECT_EQ(GetCapture(), nullptr);

    // without the right the window's own keys act: not when the program injected them
    g->set_remote_input(false);
    sent_keys.clear();
    tap(VK_F9);
    tap(VK_F12);
    press(VK_F11);
    ASSERT_TRUE(pump_until([&] { return g->full_screen(); }));
    drain();
    EXPECT_TRUE(display.modes.empty()) << "zoomed by the injected F9";
    EXPECT_EQ(files, 0) << "the files shown by the injected F12";
    press(VK_F11);
    ASSERT_TRUE(pump_until([&] { return !g->full_screen(); }));
    EXPECT_TRUE(sent_keys.empty());
}

// A button pressed for the presenter is let go for him whatever comes: the window keeps the
// mouse while it is held, so the release beside the window still comes here; when the capture
// is taken away or the input stops being the presenter's, the release goes out at once.
TEST_F(GuestWindow, AButtonPressedForThePresenterIsAlwaysLetGo) {
    make();
    g->set_remote_input(true);
    const POINT picture = at(400, 300), beside = at(700, 300);
    const auto buttons = [&] {
        std::vector<std::uint32_t> b;
        for (const auto& m : mice) b.push_back(m.button);
        return b;
    };
    using ma = ds::mouse_action;
    mouse_to(picture.x, picture.y);
    drain();
    mouse_button(true);
    ASSERT_TRUE(pump_until([&] { return mice.size() == 1; }));
    EXPECT_EQ(GetCapture(), hwnd());
    mouse_to(beside.x, beside.y);
    drain();
    ASSERT_NE(WindowFromPoint(beside), hwnd());
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return mice.size() == 2; }));
    EXPECT_EQ(buttons(), (std::vector<std::uint32_t>{ma::L_BTN_DOWN, ma::L_BTN_UP}));
    EXPECT_EQ(GetCapture(), nullptr);

    // the capture taken by another window: the release goes out now
    mice.clear();
    mouse_to(picture.x, picture.y);
    drain();
    mouse_button(true);
    ASSERT_TRUE(pump_until([&] { return mice.size() == 1; }));
    const auto other = popup(0, 0, 10, 10);
    SetCapture(other->hwnd());
    drain();
    EXPECT_EQ(buttons(), (std::vector<std::uint32_t>{ma::L_BTN_DOWN, ma::L_BTN_UP}));
    ReleaseCapture();
    mouse_button(false);
    drain();
    EXPECT_EQ(mice.size(), 2u) << "let go twice";

    // the input the window's again while the right button is held
    mice.clear();
    PostMessageW(hwnd(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(400, 300));
    ASSERT_TRUE(pump_until([&] { return mice.size() == 1; }));
    g->set_remote_input(false);
    EXPECT_EQ(buttons(), (std::vector<std::uint32_t>{ma::R_BTN_DOWN, ma::R_BTN_UP}));
    EXPECT_EQ(GetCapture(), nullptr);
}

struct ControlWindow : ::testing::Test {
    std::vector<int> depths;
    std::vector<bool> pauses;
    std::vector<int> ends;
    int choices = 0, hides = 0;
    std::unique_ptr<GuestMainDialog> d;
    const std::wstring caption = L"Blickrichtungswechsel beenden?";

    void SetUp() override {
        ensure_class();
        ds::guest_main_dialog_callbacks c;
        c.color_depth_chosen = [this](ds::color_depth::type t) { depths.push_back(t); };
        c.pause_unpause = [this](bool p) { pauses.push_back(p); };
        c.end = [this](ds::client_type::type t) { ends.push_back(t); };
        c.choose_applications = [this] { ++choices; };
        c.hidden = [this] { ++hides; };
        d = std::make_unique<GuestMainDialog>(L"12345", c);
        d->show();
        SetForegroundWindow(d->hwnd());
        drain();
    }
    void TearDown() override {
        d.reset();
        drain();
    }
    // answers the end question with the button of that text
    void answer_end_question(const std::function<void()>& ask, const std::wstring& answer) {
        modal_driver drive({[&] {
            const HWND box = window_titled(caption);
            if (!box) return false;
            const auto* b = child_with_text(children_of(box), answer);
            if (!b) return false;
            click_button(b->handle);
            return true;
        }});
        ask();
        ASSERT_TRUE(pump_until([&] { return drive.finished(); }));
        drain();
    }
    bool topmost() const { return (GetWindowLongPtrW(d->hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }
};

TEST_F(ControlWindow, ShowsTheSessionAndItsControlsInTheMiddleOfTheScreen) {
    const RECT r = rect_of(d->hwnd());
    EXPECT_TRUE(same_rect(r, RECT{640 - 109, 512 - 112, 640 - 109 + 218, 512 - 112 + 225}));
    EXPECT_EQ(ds::window_text(d->hwnd()), L"Zentrova 3.4.6");
    EXPECT_TRUE(topmost());
    EXPECT_EQ(ds::window_text(d->session_label().hwnd()), ds::texts::main_dialog_text(0) + L" 12345");
    EXPECT_EQ(d->color_depth_box().count(), 5);
    EXPECT_EQ(d->color_depth_box().selection(), 3);
    EXPECT_EQ(ds::window_text(d->end_button().hwnd()), L"Blickrichtungswechsel beenden");
    EXPECT_TRUE(IsWindowVisible(d->unpin_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(d->pin_button().hwnd()));
    EXPECT_EQ(d->unpin_button().rect_in_parent().left, d->client_rect().width() - 69);
    pump_until([] { return false; }, 100);
    screenshot_rect(r, "guest_main_dialog");
    ds::gui::controls::Button& p = d->pause_button();
    expected_area pause("pause", *d, p.rect_in_parent());
    pause.button(1, ds::texts::main_dialog_text(16), false);
    expected_area label("session", *d, d->session_label().rect_in_parent());
    label.text(ds::texts::main_dialog_text(0) + L" 12345", ds::font_alignment_h::centre, ds::font::bold());
    EXPECT_EQ(layout_differences(d->hwnd(), {&pause, &label}), "");
    EXPECT_EQ(joined(clipped_texts(d->hwnd())), "");
}

TEST_F(ControlWindow, ItsButtonsAndTheColourDepthReachTheCallbacks) {
    click_button(d->pause_button().hwnd());
    EXPECT_EQ(ds::window_text(d->pause_button().hwnd()), ds::texts::main_dialog_text(17));
    click_button(d->pause_button().hwnd());
    EXPECT_EQ(pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(ds::window_text(d->pause_button().hwnd()), ds::texts::main_dialog_text(16));
    click_button(d->applications_button().hwnd());
    EXPECT_EQ(choices, 1);

    SetFocus(d->color_depth_box().hwnd());
    press(VK_DOWN);
    ASSERT_TRUE(pump_until([&] { return !depths.empty(); }));
    EXPECT_EQ(depths, std::vector<int>{4});

    click_button(d->unpin_button().hwnd());
    drain();
    EXPECT_FALSE(topmost());
    EXPECT_TRUE(IsWindowVisible(d->pin_button().hwnd()));
    EXPECT_FALSE(IsWindowVisible(d->unpin_button().hwnd()));
    click_button(d->pin_button().hwnd());
    drain();
    EXPECT_TRUE(topmost());
    EXPECT_FALSE(IsWindowVisible(d->pin_button().hwnd()));

    d->popups().add(std::make_unique<ds::gui::dialogs::MessageBoxAdvanced>(L"x", L"y", 0, false));
    d->hide();
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(d->popups().size(), 0u);
}

TEST_F(ControlWindow, NoToTheEndQuestionKeepsTheWindowAndYesEndsTheSwitchedView) {
    answer_end_question([&] { post_click(d->end_button().hwnd()); }, ds::texts::common_text(3));
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(IsWindowVisible(d->hwnd()));
    answer_end_question([&] { post_click(d->close_button().hwnd()); }, ds::texts::common_text(3));
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(IsWindowVisible(d->hwnd()));
    answer_end_question(
        [&] {
            SetForegroundWindow(d->hwnd());
            press(VK_ESCAPE);
        },
        ds::texts::common_text(2));
    EXPECT_EQ(ends, std::vector<int>{ds::client_type::guest});
}

} // namespace
