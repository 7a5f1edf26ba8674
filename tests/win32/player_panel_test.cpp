// The player's control panel and seek window with the program's artwork, driven by real mouse
// input and keys; the player's callbacks and the mixer are recording fakes.
#include "dialog_support.hpp"

#include "gui/player/control_panel.hpp"

#include <optional>
#include <vector>

using namespace dialog_test;
namespace sp = ds::sp;

namespace {

// Stands in for the sound device behind the panel. The panel owns the mixer object, so everything
// a test sets or checks lives in a shared state that the fixture holds too: it stays readable
// while the panel runs and survives the panel's destruction, which lets a second panel start from
// a changed device.
struct fake_mixer : sp::panel_mixer {
    struct state {
        bool available = true, muted = false;
        // Empty means a device that cannot tell its volume, which is different from 0.
        std::optional<int> volume = 50;
        // Each volume the panel asked for, in order; the last entry is where a drag ended.
        std::vector<int> set;
    };
    std::shared_ptr<state> s;
    explicit fake_mixer(std::shared_ptr<state> st) : s(std::move(st)) {}
    bool available() const override { return s->available; }
    std::optional<int> volume() override { return s->volume; }
    void set_volume(int percent) override {
        s->set.push_back(percent);
        // Stored as well as logged, so a later volume() gives back what was set, as a device
        // would.
        s->volume = percent;
    }
    bool is_muted() override { return s->muted; }
    void mute(bool on) override { s->muted = on; }
};

// Holds a real player window with a panel on it. The callbacks write to pressed, seeks and asked,
// and read playing and chosen at the time of the call, so a test steers the panel by changing
// those fields. Input is posted as real mouse and key events, so a test must pump messages before
// it checks the effect.
struct PlayerPanel : ::testing::Test {
    std::unique_ptr<ds::window> player = popup(240, 212, 800, 600);
    std::vector<sp::player_controls::type> pressed;
    std::vector<std::int64_t> seeks;
    bool playing = true;
    std::shared_ptr<fake_mixer::state> mixer = std::make_shared<fake_mixer::state>();
    std::unique_ptr<sp::control_panel> panel;
    std::vector<std::wstring> asked;
    // What the file chooser returns; empty stands for a cancelled dialog.
    std::optional<std::wstring> chosen;

    void SetUp() override {
        ShowWindow(player->hwnd(), SW_SHOW);
        // Done before the panel exists, so that its first step finds the mouse inside the window
        // at (640, 312) and not wherever the previous test left it.
        mouse_to(240 + 400, 212 + 100); // over the picture: the panel shows while the mouse moves
        settle();
        make_panel();
    }
    // Reset the old panel before calling this again: the assignment builds the new panel before it
    // destroys the old one, so both would sit on the same player window for a moment. The lambdas
    // capture the fixture, so the panel must not outlive it.
    void make_panel() {
        sp::player_callbacks c;
        c.button_pressed = [this](sp::player_controls::type t) { pressed.push_back(t); };
        c.seek = [this](std::int64_t ms) { seeks.push_back(ms); };
        c.is_playing = [this] { return playing; };
        panel = std::make_unique<sp::control_panel>(
            player.get(), c, std::make_unique<fake_mixer>(mixer),
            [this](ds::window&, const std::wstring& initial) -> std::optional<std::wstring> {
                asked.push_back(initial);
                return chosen;
            });
        panel->step();
        drain();
    }
    void TearDown() override {
        // A failed ASSERT in the middle of a drag leaves the test with the button down; releasing
        // it here keeps that out of the next test.
        mouse_button(false);
        panel.reset();
        drain();
    }
    // The numbers are the panel's control types. As the tests use them: 12 play, 13 pause, 14
    // position thumb, 16 volume thumb, 18 and 19 outside and in full screen, 20 and 21 scaled and
    // one to one, 22 and 23 sound on and muted, 24 open.
    HWND button(int type) { return panel->button(type).hwnd(); }
    bool visible(int type) { return IsWindowVisible(button(type)) != FALSE; }
    // a press on a thumb's centre; drag_thumb_to then moves its left edge to x in the panel
    long grab = 0;
    int grab_y = 0;
    void press_thumb(int type) {
        RECT thumb{};
        GetWindowRect(button(type), &thumb);
        // Kept for drag_thumb_to, which adds it back so that x means the thumb's left edge and not
        // the mouse position. Without a press first it is still 0 and the drag lands half a thumb
        // off.
        grab = (thumb.right - thumb.left) / 2;
        grab_y = (thumb.top + thumb.bottom) / 2;
        mouse_to(static_cast<int>(thumb.left + grab), grab_y);
        drain();
        mouse_button(true);
    }
    void drag_thumb_to(long x) {
        RECT p{};
        GetWindowRect(panel->hwnd(), &p);
        mouse_to(static_cast<int>(p.left + x + grab), grab_y);
    }
    // the thumb's left edge in the panel
    long thumb_left(int type) {
        RECT t{}, p{};
        GetWindowRect(button(type), &t);
        GetWindowRect(panel->hwnd(), &p);
        return t.left - p.left;
    }
};

} // namespace

TEST_F(PlayerPanel, SitsCentredAboveTheWindowsBottomWithItsButtons) {
    RECT p{};
    GetWindowRect(panel->hwnd(), &p);
    // 240 + 191 = 431: the panel is 418 wide in a window of 800.
    EXPECT_EQ(p.left, 240 + (800 - 418) / 2);
    EXPECT_EQ(p.bottom, 212 + 600 - 80);
    EXPECT_TRUE(panel->panel_shown());
    EXPECT_TRUE(visible(13));  // pause, while playing
    EXPECT_FALSE(visible(12)); // play
    EXPECT_FALSE(visible(24)); // open
    EXPECT_TRUE(visible(20));
    EXPECT_FALSE(visible(21));
    EXPECT_TRUE(visible(22)); // sound on
    EXPECT_FALSE(visible(23));
    panel->set_duration(3600000);
    EXPECT_EQ(panel->duration_label().text(), L"01:00:00");
    // Needs the duration set above, since the thumb shows a share of it: 1800000 of 3600000 ms is
    // half, which puts the left edge at 199.
    panel->set_position(1800000);
    EXPECT_EQ(thumb_left(14), 199);
    EXPECT_EQ(panel->position_label().text(), L"00:30:00");
    drain();
    screenshot(panel->hwnd(), "player_panel");
    EXPECT_EQ(drawing_fault(panel->hwnd(), {}), "");
    EXPECT_EQ(clipped_texts(panel->hwnd()), std::vector<std::string>{});
}

TEST_F(PlayerPanel, DraggingThePositionThumbShowsTheTimeAndSeeksOnRelease) {
    panel->set_duration(3600000);
    drain();
    press_thumb(14);
    // The press only counts once its message is handled; moving earlier could miss the start of
    // the drag.
    ASSERT_TRUE(pump_until([&] { return panel->dragging_position(); }));
    drag_thumb_to(199);
    ASSERT_TRUE(pump_until([&] { return panel->position_thumb_x() == 199; }));
    EXPECT_EQ(panel->seek().text(), L"00:30:00");
    EXPECT_TRUE(IsWindowVisible(panel->seek().hwnd()));
    screenshot(panel->seek().hwnd(), "player_seek_window");
    EXPECT_EQ(drawing_fault(panel->seek().hwnd(), {}), "");
    EXPECT_EQ(clipped_texts(panel->seek().hwnd()), std::vector<std::string>{});
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return !seeks.empty(); }));
    // Exactly one seek: the moves during the drag change the seek window's text but do not reach
    // the player.
    EXPECT_EQ(seeks, (std::vector<std::int64_t>{1800000}));
    EXPECT_FALSE(IsWindowVisible(panel->seek().hwnd()));
    EXPECT_FALSE(panel->dragging_position());
}

TEST_F(PlayerPanel, VolumeThumbFollowsTheMixerAndAnUnknownVolumeIsUnavailable) {
    // The thumb runs from 55 to 97, so 50 % is 55 + 42 / 2 = 76.
    EXPECT_EQ(thumb_left(16), 76); // 50 %
    EXPECT_TRUE(panel->button(16).is_enabled());
    // dragging it sets the mixer
    press_thumb(16);
    drain();
    // Asks for 117, which the panel holds at 97, the right end, so the mixer gets 100.
    drag_thumb_to(97 + 20); // past the end, over the sound button
    ASSERT_TRUE(pump_until([&] { return panel->volume_thumb_x() == 97; }));
    mouse_button(false);
    drain();
    ASSERT_FALSE(mixer->set.empty());
    EXPECT_EQ(mixer->set.back(), 100);
    // mute shows the muted button
    click_button(button(22));
    EXPECT_TRUE(mixer->muted);
    EXPECT_TRUE(visible(23));
    EXPECT_FALSE(visible(22));
    // a device that cannot tell its volume
    panel.reset();
    mixer->volume.reset();
    make_panel();
    EXPECT_FALSE(panel->button(16).is_enabled());
    // With no volume to show, the thumb rests at the left end.
    EXPECT_EQ(thumb_left(16), 55);
}

TEST_F(PlayerPanel, PlayAndPauseToggleWithRealClicks) {
    const POINT c = centre_of(button(13));
    mouse_to(c.x, c.y);
    drain();
    mouse_button(true);
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return !pressed.empty(); }));
    EXPECT_EQ(pressed, (std::vector<sp::player_controls::type>{sp::player_controls::pause}));
    // playing is still true here, so the change of buttons comes from the click itself, not from
    // asking is_playing.
    EXPECT_TRUE(visible(12));
    EXPECT_FALSE(visible(13));
    playing = false;
    click_button(button(12));
    EXPECT_EQ(pressed.back(), sp::player_controls::play);
    EXPECT_TRUE(visible(13));
}

TEST_F(PlayerPanel, PanelAndCursorHideWhenTheMouseRestsWhilePlayingOnly) {
    mouse_to(240 + 400, 212 + 100); // over the picture, away from the panel
    drain();
    panel->step();
    EXPECT_TRUE(panel->panel_shown());
    EXPECT_TRUE(panel->cursor_shown());
    // Forces the timer to its end instead of waiting; the hiding itself happens in the next
    // step().
    panel->idle_timer().expire(); // the mouse has rested for 2500 ms
    panel->step();
    EXPECT_FALSE(panel->panel_shown());
    EXPECT_FALSE(panel->cursor_shown());
    EXPECT_FALSE(IsWindowVisible(panel->hwnd()));
    // moving brings both back
    mouse_to(240 + 410, 212 + 110);
    drain();
    panel->step();
    EXPECT_TRUE(panel->panel_shown());
    EXPECT_TRUE(panel->cursor_shown());
    // paused: stays whatever the mouse does
    playing = false;
    // The same expiry that hid the panel above has no effect while is_playing says false.
    panel->idle_timer().expire();
    panel->step();
    EXPECT_TRUE(panel->panel_shown());
    EXPECT_TRUE(panel->cursor_shown());
    // playing with the mouse outside the window: the panel goes, the cursor stays
    playing = true;
    mouse_to(5, 5);
    drain();
    panel->step();
    EXPECT_FALSE(panel->panel_shown());
    EXPECT_TRUE(panel->cursor_shown());
}

TEST_F(PlayerPanel, KeysZoomAndFullScreen) {
    using t = sp::player_controls;
    key(player->hwnd(), VK_ESCAPE); // outside full screen: nothing
    drain();
    EXPECT_TRUE(pressed.empty());
    key(player->hwnd(), VK_F9);
    drain();
    EXPECT_FALSE(panel->scaled());
    EXPECT_TRUE(visible(21));
    key(player->hwnd(), VK_F9);
    drain();
    EXPECT_TRUE(panel->scaled());
    EXPECT_TRUE(visible(20));
    EXPECT_FALSE(visible(21));
    // Sent to the panel's own window, unlike the other keys: shortcuts must work whichever of the
    // two has the focus.
    key(panel->hwnd(), VK_F11);
    drain();
    EXPECT_TRUE(panel->full_screen());
    EXPECT_TRUE(visible(19));
    key(player->hwnd(), VK_ESCAPE);
    drain();
    EXPECT_FALSE(panel->full_screen());
    EXPECT_TRUE(visible(18));
    // Four entries: Escape outside full screen adds none, while Escape that leaves full screen is
    // reported as fullscreen, just like F11.
    EXPECT_EQ(pressed, (std::vector<t::type>{t::zoom, t::zoom, t::fullscreen, t::fullscreen}));
}

TEST_F(PlayerPanel, PressingThePictureScrollsOnlyOneToOne) {
    int begun = 0;
    // The fixture's panel goes first, since this test needs its own callbacks with begin_scroll.
    panel.reset();
    sp::player_callbacks c;
    c.button_pressed = [this](sp::player_controls::type t) { pressed.push_back(t); };
    c.is_playing = [] { return false; };
    c.begin_scroll = [&] { ++begun; };
    panel = std::make_unique<sp::control_panel>(player.get(), c, std::make_unique<fake_mixer>(mixer));
    mouse_to(240 + 400, 212 + 100);
    drain();
    mouse_button(true);
    mouse_button(false);
    drain();
    // The picture is still scaled to the window, so there is nothing to scroll; F9 then switches
    // to one to one and the same press counts.
    EXPECT_EQ(begun, 0);
    key(player->hwnd(), VK_F9);
    drain();
    mouse_to(240 + 420, 212 + 120);
    drain();
    mouse_button(true);
    mouse_button(false);
    ASSERT_TRUE(pump_until([&] { return begun == 1; }));
}


TEST_F(PlayerPanel, OpenModeOffersOnlyTheOpenButtonAndLoadsTheChosenFile) {
    std::vector<std::wstring> loaded;
    panel->set_load_callback([&](const std::wstring& path) { loaded.push_back(path); });
    panel->set_open_mode(true);
    EXPECT_TRUE(visible(24));
    EXPECT_FALSE(visible(12));
    EXPECT_FALSE(visible(13));
    EXPECT_FALSE(visible(14));
    // chosen is still empty, so the chooser is asked but no path reaches the load callback.
    click_button(button(24)); // cancelled
    EXPECT_EQ(asked, std::vector<std::wstring>{L""});
    EXPECT_TRUE(loaded.empty());
    chosen = L"C:\\talk.zvtrec";
    click_button(button(24));
    EXPECT_EQ(loaded, std::vector<std::wstring>{L"C:\\talk.zvtrec"});
    panel->set_open_mode(false);
    EXPECT_FALSE(visible(24));
    // Leaving open mode brings back pause and not play, because playing is still true.
    EXPECT_TRUE(visible(13));
    EXPECT_TRUE(visible(14));
}
