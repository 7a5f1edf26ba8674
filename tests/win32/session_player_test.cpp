// The session player on Windows as a user meets it: recordings written with the product's
// recording writer and the host's coders, played in the real player window with its panel,
// steered with real clicks and keys, and checked on the screen.
#include "dialog_support.hpp"
#include "program_driver.hpp"

#include "audio/vorbis_encoder.hpp"
#include "engine/color.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/controls/button.hpp"
#include "gui/player/player_window.hpp"
#include "gui/rules/panel_geometry.hpp"
#include "qvs/fstream.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/session_player.hpp"
#include "recorder/recorder_exception.hpp"
#include "support/mpp_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace dialog_test;
namespace sp = ds::sp;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t picture_w = 640, picture_h = 480, picture_parts = 4;

// frame k: a pattern of its own, so that a shifted, stale or mixed picture shows
std::vector<std::uint32_t> frame_pixels(int k) {
    std::vector<std::uint32_t> px(std::size_t(picture_w) * picture_h);
    for (std::uint32_t y = 0; y < picture_h; ++y)
        for (std::uint32_t x = 0; x < picture_w; ++x)
            px[std::size_t(y) * picture_w + x] = rgb(static_cast<int>((x * 3 + std::uint32_t(k) * 70) & 0xFF),
                                                     static_cast<int>((y * 2 + std::uint32_t(k) * 20) & 0xFF),
                                                     static_cast<int>((std::uint32_t(k) * 60 + 30) & 0xFF));
    return px;
}

// a second of a 440 Hz tone as the recorder encodes it
std::string tone_ogg(double seconds) {
    std::string out;
    ds::audio::vorbis_encoder encoder(
        [&](const unsigned char* b, std::size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    const std::size_t frames = static_cast<std::size_t>(seconds * 22050);
    for (std::size_t done = 0; done < frames;) {
        ds::audio::audio_data_type chunk = ds::audio::audio_data_type::make();
        const std::size_t n = std::min<std::size_t>(1024, frames - done);
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * 3.14159265358979 * 440 * double(done + i) / 22050));
            unsigned char* f = chunk.data.get() + 4 * i;
            f[0] = f[2] = static_cast<unsigned char>(v & 0xff);
            f[1] = f[3] = static_cast<unsigned char>((v >> 8) & 0xff);
        }
        chunk.size = static_cast<std::int32_t>(4 * n);
        encoder.encode(chunk);
        done += n;
    }
    encoder.flush();
    return out;
}

// The recording the tests play: frame 0 at 0 ms, frame 1 at 8000, a key frame with frame 2 at
// 16000, a pointer from 16500, frame 3 at 28000, the end at 30000.
struct test_recording {
    static constexpr std::int32_t duration = 30000;
    static constexpr std::int32_t frame_times[] = {0, 8000, 16000, 28000};
    // the frame shown at a time
    static int frame_at(std::int64_t ms) {
        int k = 0;
        for (int i = 0; i < 4; ++i)
            if (ms >= frame_times[i]) k = i;
        return k;
    }
};

// writes the test recording; `audio` goes after the footer
void write_test_recording(const std::wstring& path, const std::string& audio = {}) {
    qvs::ofstream out(false, path);
    sp::recording_header h;
    out.write(h);
    sp::recording_footer footer;
    auto builder = std::make_unique<zv_test::mpp_builder>(picture_w, picture_h, picture_parts, ds::color_depth::bits_24);
    auto frame = [&](int k, bool key) {
        const std::int32_t t = test_recording::frame_times[k];
        if (key) {
            footer.key_frames.push_back({static_cast<std::int64_t>(out.tell()), t});
            sp::write_full_image(out, t, picture_w, picture_h, picture_parts);
            builder = std::make_unique<zv_test::mpp_builder>(picture_w, picture_h, picture_parts, ds::color_depth::bits_24);
        }
        const zv_test::byte_vector mpp = builder->frame_mpp(frame_pixels(k), key);
        sp::write_mpp(out, t, mpp.data(), static_cast<std::uint32_t>(mpp.size()));
    };
    frame(0, true);
    frame(1, false);
    frame(2, true);
    sp::write_insert_mouse(out, 16500, 7, L"Ana", {100, 100});
    sp::write_mice(out, 17000, {{{120, 110}, 7}, {{300, 300}, 99}});
    frame(3, false);
    sp::write_timeshift(out, 29000);
    const std::int64_t footer_at = static_cast<std::int64_t>(out.tell());
    footer.time = test_recording::duration;
    footer.duration = test_recording::duration;
    footer.users = {{7, L"Ana"}};
    sp::write_footer(out, footer);
    if (!audio.empty()) out.write(audio.size(), audio.data());
    out.seek(0);
    h.magic = sp::recording_magic;
    h.version = sp::recording_version;
    h.footer_offset = footer_at;
    h.audio_size = static_cast<std::int64_t>(audio.size());
    out.write(h);
}

std::vector<unsigned char> file_bytes(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void put_bytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "" when the window's client area shows the frame pixel for pixel, else what differs
std::string picture_difference(HWND w, const std::vector<std::uint32_t>& expected) {
    RECT client{};
    GetClientRect(w, &client);
    if (client.right != LONG(picture_w) || client.bottom != LONG(picture_h))
        return "the client area is " + std::to_string(client.right) + " x " + std::to_string(client.bottom);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    dib screen(static_cast<int>(picture_w), static_cast<int>(picture_h));
    capture(screen, origin.x, origin.y);
    std::size_t differing = 0;
    std::string first;
    for (std::uint32_t y = 0; y < picture_h; ++y)
        for (std::uint32_t x = 0; x < picture_w; ++x) {
            const std::uint32_t want = expected[std::size_t(y) * picture_w + x] & 0xFFFFFF;
            const std::uint32_t got = screen.at(static_cast<int>(x), static_cast<int>(y));
            if (want == got) continue;
            if (!differing++) {
                char text[96];
                std::snprintf(text, sizeof text, " first at (%u, %u): %06x instead of %06x", x, y, got, want);
                first = text;
            }
        }
    return differing ? std::to_string(differing) + " pixels differ," + first : "";
}

// the frame the screen shows, by a pixel of each of the test's frames, or -1
int frame_on_screen(HWND w) {
    POINT at{static_cast<LONG>(picture_w / 2), 40};
    ClientToScreen(w, &at);
    dib pixel(1, 1);
    capture(pixel, at.x, at.y);
    for (int k = 0; k < 4; ++k)
        if (pixel.at(0, 0) == (frame_pixels(k)[40 * std::size_t(picture_w) + picture_w / 2] & 0xFFFFFF)) return k;
    return -1;
}

struct SessionPlayer : ::testing::Test {
    fs::path folder;
    std::wstring path;
    std::unique_ptr<sp::player_window> platform;
    std::unique_ptr<sp::session_player> player;
    bool loop_ended = false;

    void SetUp() override {
        ensure_class();
        folder = fs::absolute(std::string("playertest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = (folder / "recording.zvtrec").wstring();
        // the mouse away from the window: the panel hides while the recording plays
        mouse_to(2, 2);
        drain();
    }
    void TearDown() override {
        player.reset();
        platform.reset();
        drain();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void start(const std::wstring& file, bool open_mode = false, sp::player_window::options o = {}) {
        platform = std::make_unique<sp::player_window>(std::move(o));
        player = std::make_unique<sp::session_player>(*platform, file, open_mode);
    }
    HWND window() { return platform->player().hwnd(); }
    // the player's loop as start-up runs it, until `done` holds; false when the loop ended first
    // or the time ran out
    bool play_until(const std::function<bool()>& done, DWORD limit_ms = 20000) {
        const ULONGLONG end = GetTickCount64() + limit_ms;
        while (GetTickCount64() < end) {
            if (!player->process()) {
                loop_ended = true;
                return done();
            }
            ds::pump_window_messages();
            if (done()) return true;
        }
        return done();
    }
    POINT button_centre(int type) { return centre_of(platform->panel()->button(type).hwnd()); }
    bool button_visible(int type) { return IsWindowVisible(platform->panel()->button(type).hwnd()) != FALSE; }
    // a real click on a panel button, with the player's loop running meanwhile
    void click_button_of_panel(int type) {
        show_panel();
        const POINT c = button_centre(type);
        mouse_to(c.x, c.y);
        ASSERT_TRUE(play_until([] { return true; }));
        mouse_button(true);
        drain();
        mouse_button(false);
        drain();
    }
    // a real drag of the position thumb until its left edge stands at x in the panel, released
    void drag_position_thumb_to(long x) {
        show_panel();
        HWND thumb = platform->panel()->button(14).hwnd();
        RECT t{}, p{};
        GetWindowRect(thumb, &t);
        const long grab = (t.right - t.left) / 2;
        const int y = static_cast<int>((t.top + t.bottom) / 2);
        mouse_to(static_cast<int>(t.left + grab), y);
        drain();
        mouse_button(true);
        drain();
        ASSERT_TRUE(play_until([&] { return platform->panel()->dragging_position(); }));
        GetWindowRect(platform->panel()->hwnd(), &p);
        mouse_to(static_cast<int>(p.left + x + grab), y);
        ASSERT_TRUE(play_until([&] { return platform->panel()->position_thumb_x() == x; }));
        mouse_button(false);
        ASSERT_TRUE(play_until([&] { return !platform->panel()->dragging_position(); }));
    }
    RECT panel_rect() {
        RECT p{};
        GetWindowRect(platform->panel()->hwnd(), &p);
        return p;
    }
    // the pointer as a hand moves it, a few pixels at a time with the loop running; with the
    // thumb held, the thumb follows it along the slider after each step, where it was gripped
    void glide(POINT from, POINT to) {
        const long grip = from.x - panel_rect().left - platform->panel()->position_thumb_x();
        const long distance = std::max(std::labs(to.x - from.x), std::labs(to.y - from.y));
        const long steps = std::max(1L, distance / 6);
        for (long i = 1; i <= steps; ++i) {
            const POINT at{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
            mouse_to(at.x, at.y);
            drain();
            ASSERT_TRUE(play_until([] { return true; }));
            if (!platform->panel()->dragging_position() || from.y != to.y) continue;
            const long thumb = std::clamp(at.x - grip - panel_rect().left, 55L, 343L);
            ASSERT_TRUE(play_until([&] { return platform->panel()->position_thumb_x() == thumb; }))
                << "the thumb stands at " << platform->panel()->position_thumb_x() << " instead of " << thumb;
            RECT t{};
            GetWindowRect(platform->panel()->button(14).hwnd(), &t);
            ASSERT_EQ(t.left - panel_rect().left, thumb) << "on the screen";
        }
    }
    // the mouse over the panel shows it
    void show_panel() {
        const POINT c = centre_of(platform->panel()->hwnd());
        mouse_to(c.x, c.y);
        ASSERT_TRUE(play_until([&] { return platform->panel()->panel_shown(); }));
    }
};

TEST_F(SessionPlayer, TheWindowIsThePlayersAndTheFirstFrameOnTheScreenIsTheRecordedOne) {
    write_test_recording(path);
    start(path);
    const HWND w = window();
    // made 800 x 600 in the middle of the screen; the first picture fits it
    EXPECT_EQ(ds::window_rect_of(w), ds::rect(GetSystemMetrics(SM_CXSCREEN) / 2 - 400, GetSystemMetrics(SM_CYSCREEN) / 2 - 300,
                                              GetSystemMetrics(SM_CXSCREEN) / 2 + 400, GetSystemMetrics(SM_CYSCREEN) / 2 + 300));
    EXPECT_EQ(ds::window_text(w), ds::texts::player_text(8));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & ~DWORD(WS_CLIPSIBLINGS | WS_VISIBLE), sp::player_window::style);
    EXPECT_EQ(ds::window_class_name(w), ds::default_class_name);
    std::string difference = "not looked at";
    ASSERT_TRUE(play_until([&] {
        if (platform->panel()->panel_shown()) return false;
        difference = picture_difference(w, frame_pixels(0));
        return difference.empty();
    })) << difference;
    EXPECT_LT(player->position(), test_recording::frame_times[1]) << "frame 1 is due";
    screenshot(w, "player_first_frame");
    // the title follows the position
    EXPECT_TRUE(play_until([&] {
        return ds::window_text(w).rfind(std::wstring(sp::session_player::title_prefix) + L" 00:00:0", 0) == 0 &&
               ds::window_text(w).find(L"  (recording.zvtrec)") != std::wstring::npos;
    })) << ds::to_narrow(ds::window_text(w));
}

// Pause and Play with the panel's buttons, and a seek by dragging the position thumb: the picture
// of the target shows at once from the key frame before it, and playing goes on from there.
TEST_F(SessionPlayer, PlayPauseAndSeekWithRealClicksOnThePanel) {
    write_test_recording(path);
    start(path);
    const HWND w = window();
    ASSERT_TRUE(play_until([&] { return frame_on_screen(w) == 0; }));
    click_button_of_panel(13);
    ASSERT_TRUE(play_until([&] { return !player->playing(); }));
    EXPECT_TRUE(button_visible(12));
    EXPECT_FALSE(button_visible(13));
    const std::int64_t paused_at = player->position();
    click_button_of_panel(12);
    ASSERT_TRUE(play_until([&] { return player->playing(); }));
    EXPECT_TRUE(button_visible(13));
    EXPECT_GE(player->position(), paused_at);

    // x 247 of 55..343 is 20000 ms of 30000: the key frame of 16000 with frame 2, before frame 3
    drag_position_thumb_to(247);
    const std::int64_t target = (247 - 55) * std::int64_t(test_recording::duration) / (343 - 55);
    ASSERT_EQ(target, 20000);
    ASSERT_TRUE(play_until([&] { return !player->seek_pending() && frame_on_screen(w) == 2; }))
        << "frame " << frame_on_screen(w) << " at " << player->position() << " ms";
    // the position follows on the next step
    EXPECT_TRUE(play_until([&] { return player->position() >= target - 100; })) << player->position();
    EXPECT_LT(player->position(), test_recording::frame_times[3]);
    EXPECT_TRUE(player->playing());
    screenshot(w, "player_after_seek");
}

// A user's seek while the recording plays: the panel hides while the pointer is away and comes
// back with its thumb; a press on the slider puts the thumb under the pointer, the thumb follows
// the pointer, and the release seeks wherever it happens (here below the window): the picture of
// that time shows and plays on. Again after the panel hid and came back, dragging the thumb itself.
TEST_F(SessionPlayer, DraggingTheThumbWhilePlayingSeeksAndPlaysOnAfterThePanelHid) {
    write_test_recording(path);
    start(path);
    const HWND w = window();
    sp::control_panel& panel = *platform->panel();
    const HWND thumb = panel.button(14).hwnd();
    ASSERT_TRUE(play_until([&] { return frame_on_screen(w) == 0; }));
    // the pointer away: the panel hides while the thumb moves on, and comes back with it
    const auto hide_and_bring_back = [&](const std::string& shot) {
        mouse_to(2, 2);
        const long x = panel.position_thumb_x();
        ASSERT_TRUE(play_until([&] { return !panel.panel_shown() && panel.position_thumb_x() > x + 1; }));
        show_panel();
        ASSERT_TRUE(play_until([&] { return IsWindowVisible(thumb) != FALSE; })) << "the thumb stayed hidden";
        screenshot(panel.hwnd(), shot);
    };
    const auto pressed_at = [&](POINT at) {
        mouse_to(at.x, at.y);
        drain();
        ASSERT_TRUE(play_until([] { return true; }));
        mouse_button(true);
        ASSERT_TRUE(play_until([&] { return panel.dragging_position(); }));
    };

    ASSERT_NO_FATAL_FAILURE(hide_and_bring_back("player_panel_back"));
    RECT p = panel_rect();
    const int y = static_cast<int>(p.top + 40 + 5);
    // on the slider right of the thumb: the thumb's centre jumps under the pointer
    ASSERT_NO_FATAL_FAILURE(pressed_at({p.left + 120 + 5, y}));
    EXPECT_EQ(panel.position_thumb_x(), 120);
    ASSERT_NO_FATAL_FAILURE(glide({p.left + 125, y}, {p.left + 247 + 5, y}));
    EXPECT_EQ(panel.seek().text(), L"00:00:20");
    EXPECT_TRUE(IsWindowVisible(panel.seek().hwnd()));
    screenshot(w, "player_thumb_held");
    // off the slider and out of the window, still held; released there
    ASSERT_NO_FATAL_FAILURE(glide({p.left + 252, y}, {p.left + 252, p.bottom + 120}));
    EXPECT_EQ(panel.position_thumb_x(), 247);
    mouse_button(false);
    ASSERT_TRUE(play_until([&] { return !panel.dragging_position(); })) << "the release was lost";
    ASSERT_TRUE(play_until([&] { return !player->seek_pending() && frame_on_screen(w) == 2; }))
        << "frame " << frame_on_screen(w) << " at " << player->position() << " ms";
    EXPECT_TRUE(play_until([&] { return player->position() > 20500; })) << "stands at " << player->position();
    EXPECT_TRUE(player->playing());
    EXPECT_LT(player->position(), test_recording::frame_times[3]);

    // the panel hides again and comes back; the thumb itself is dragged back, released over the picture
    ASSERT_NO_FATAL_FAILURE(hide_and_bring_back("player_panel_back_again"));
    p = panel_rect();
    RECT t{};
    GetWindowRect(thumb, &t);
    const POINT grip{(t.left + t.right) / 2, y};
    ASSERT_NO_FATAL_FAILURE(pressed_at(grip));
    ASSERT_NO_FATAL_FAILURE(glide(grip, {p.left + 100 + 5, y}));
    ASSERT_NO_FATAL_FAILURE(glide({p.left + 105, y}, {p.left + 105, p.top - 60}));
    const std::int64_t target = (panel.position_thumb_x() - 55) * std::int64_t(test_recording::duration) / (343 - 55);
    mouse_button(false);
    ASSERT_TRUE(play_until([&] { return !panel.dragging_position(); })) << "the release was lost";
    ASSERT_TRUE(play_until([&] { return !player->seek_pending() && frame_on_screen(w) == 0; }))
        << "frame " << frame_on_screen(w) << " at " << player->position() << " ms";
    EXPECT_TRUE(play_until([&] { return player->position() > target + 500; })) << "stands at " << player->position();
    EXPECT_LT(player->position(), test_recording::frame_times[1]);
    EXPECT_TRUE(player->playing());
    screenshot(w, "player_after_second_seek");
}

// F9 switches to one to one and back; F11 covers the screen with a popup and Escape gives the
// window back exactly as it was.
TEST_F(SessionPlayer, TheKeysZoomAndSwitchFullScreen) {
    write_test_recording(path);
    start(path);
    const HWND w = window();
    ASSERT_TRUE(play_until([&] { return frame_on_screen(w) == 0; }));
    const auto mode = [&] { return platform->picture().model().view().mode; };
    EXPECT_EQ(mode(), 1u);
    key(w, VK_F9);
    ASSERT_TRUE(play_until([&] { return mode() == 0; }));
    EXPECT_FALSE(platform->panel()->scaled());
    key(w, VK_F9);
    ASSERT_TRUE(play_until([&] { return mode() == 1; }));
    EXPECT_TRUE(platform->panel()->scaled());

    const ds::rect before = ds::window_rect_of(w);
    const LONG_PTR style_before = GetWindowLongPtrW(w, GWL_STYLE);
    key(w, VK_ESCAPE); // outside full screen: nothing
    key(w, VK_F11);
    ASSERT_TRUE(play_until([&] { return platform->full_screen(); }));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & ~DWORD(WS_CLIPSIBLINGS),
              sp::player_window::full_screen_style);
    EXPECT_EQ(ds::window_rect_of(w), ds::rect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_TRUE(platform->panel()->full_screen());
    // the picture is still shown while the window changes
    EXPECT_TRUE(play_until([&] { return frame_on_screen(w) == 0 || player->position() >= test_recording::frame_times[1]; }));
    key(w, VK_ESCAPE);
    ASSERT_TRUE(play_until([&] { return !platform->full_screen(); }));
    EXPECT_EQ(ds::window_rect_of(w), before);
    EXPECT_EQ(GetWindowLongPtrW(w, GWL_STYLE), style_before);
    EXPECT_FALSE(platform->panel()->full_screen());
}

// Closing the window asks; No plays on, Yes ends the player's loop.
TEST_F(SessionPlayer, ClosingAsksAndOnlyYesQuits) {
    write_test_recording(path);
    start(path);
    const HWND w = window();
    ASSERT_TRUE(play_until([&] { return frame_on_screen(w) == 0; }));
    for (const bool yes : {false, true}) {
        bool asked = false;
        modal_driver driver({[&] {
            HWND box = window_titled(ds::texts::player_text(10));
            if (!box) return false;
            asked = child_with_text(children_of(box), ds::texts::player_text(9)) != nullptr;
            const child_info* answer = child_with_text(children_of(box), ds::texts::common_text(yes ? 2 : 3));
            if (!answer) return false;
            post_click(answer->handle);
            return true;
        }});
        PostMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_TRUE(play_until([&] { return driver.finished() && !window_titled(ds::texts::player_text(10)); }));
        EXPECT_TRUE(asked) << "the question's text";
        EXPECT_TRUE(IsWindow(w));
        if (!yes) {
            EXPECT_FALSE(player->quitting());
            EXPECT_TRUE(player->process()) << "No plays on";
        }
    }
    EXPECT_TRUE(player->quitting());
    EXPECT_FALSE(player->process()) << "Yes ends the loop";
}

// In open mode a chosen file that is no recording gives "Defekte Datei" and the panel waits for
// another file; a recording then plays.
TEST_F(SessionPlayer, OpenModeRefusesAFileThatIsNoRecordingAndPlaysTheNext) {
    write_test_recording(path);
    const std::wstring broken = (folder / "broken.zvtrec").wstring();
    put_bytes(broken, {'n', 'o', 't', ' ', 'a', ' ', 'r', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::wstring> choices = {broken, path};
    sp::player_window::options o;
    o.open_chooser = [&](ds::window&, const std::wstring&) -> std::optional<std::wstring> {
        if (choices.empty()) return std::nullopt;
        const std::wstring next = choices.front();
        choices.erase(choices.begin());
        return next;
    };
    start(L"", true, std::move(o));
    ASSERT_TRUE(play_until([&] { return button_visible(24); }));
    EXPECT_FALSE(button_visible(13));
    EXPECT_FALSE(player->loaded());
    bool told = false;
    modal_driver driver({[&] {
        HWND box = window_titled(L"Defekte Datei");
        if (!box) return false;
        told = child_with_text(children_of(box),
                               L"Dies ist keine Zentrova Aufnahme. Die Datei kann nicht wiedergegeben werden!\n") != nullptr;
        const child_info* ok = child_with_text(children_of(box), ds::texts::common_text(1));
        if (!ok) return false;
        post_click(ok->handle);
        return true;
    }});
    click_button_of_panel(24);
    ASSERT_TRUE(play_until([&] { return driver.finished() && !window_titled(L"Defekte Datei"); }));
    EXPECT_TRUE(told);
    EXPECT_FALSE(player->loaded());
    EXPECT_TRUE(button_visible(24)) << "the panel stays in open mode";
    click_button_of_panel(24);
    ASSERT_TRUE(play_until([&] { return player->loaded(); }));
    EXPECT_FALSE(button_visible(24));
    EXPECT_TRUE(play_until([&] { return frame_on_screen(window()) == 0; }));
}

// The recording's sound plays from a temporary file through the harness's null device, and the
// file is gone with the player.
TEST_F(SessionPlayer, TheSoundPlaysFromATemporaryFileThatGoesWithThePlayer) {
    ASSERT_TRUE(ds::audio::has_playback_device()) << "the harness gives a null playback device";
    write_test_recording(path, tone_ogg(30));
    start(path);
    ASSERT_TRUE(player->has_audio());
    const std::wstring sound = player->audio_path();
    EXPECT_TRUE(fs::exists(fs::path(sound)));
    ASSERT_TRUE(play_until([&] { return player->position() > 500; }));
    player->on_player_button_pressed(sp::player_controls::pause);
    player->on_player_button_pressed(sp::player_controls::play);
    player->on_player_seek(20000);
    ASSERT_TRUE(play_until([&] { return !player->seek_pending(); }));
    EXPECT_TRUE(player->has_audio()) << "the sound plays on";
    player.reset();
    EXPECT_FALSE(fs::exists(fs::path(sound)));
}

// Sound bytes that are no Vorbis stream leave the picture playing without them, and no file behind.
TEST_F(SessionPlayer, ASoundTrackThatIsNoVorbisStreamIsLeftOut) {
    write_test_recording(path, std::string(3000, 'x'));
    start(path);
    EXPECT_FALSE(player->has_audio());
    EXPECT_TRUE(player->audio_path().empty());
    EXPECT_TRUE(play_until([&] { return frame_on_screen(window()) == 0; }));
    EXPECT_TRUE(player->playing());
}

// A recording without sound plays without a temporary file.
TEST_F(SessionPlayer, ARecordingWithoutSoundHasNoTemporaryFile) {
    write_test_recording(path);
    start(path);
    EXPECT_FALSE(player->has_audio());
    EXPECT_TRUE(player->audio_path().empty());
}

// Hostile files (from a double click anywhere) end with a clear message: refused at once, or
// stopped where the bad item stands with the reason; never a crash or a hang.
struct hostile_case {
    const char* name;
    // changes the bytes of the good recording; items: where each item starts
    std::function<void(std::vector<unsigned char>&, const std::vector<sp::recorded_item>&)> spoil;
    enum { refused, stops, plays_on } outcome; // refused at the start; stops at the bad item; plays past it
};

void put_u32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + std::size_t(i)) = static_cast<unsigned char>(v >> (8 * i));
}

std::size_t item_at(const std::vector<sp::recorded_item>& items, sp::content_type::type type, int nth) {
    for (const auto& it : items)
        if (it.type == type && nth-- == 0) return static_cast<std::size_t>(it.offset);
    throw std::runtime_error("no such item");
}

TEST_F(SessionPlayer, HostileRecordingsEndWithAClearMessage) {
    const hostile_case cases[] = {
        {"no recording", [](auto& b, auto&) { put_u32(b, 0, 0x12345678); }, hostile_case::refused},
        {"cut in half", [](auto& b, auto&) { b.resize(b.size() / 2); }, hostile_case::refused},
        {"footer beyond the end", [](auto& b, auto&) { put_u32(b, 8, 0x7FFFFFF0); }, hostile_case::refused},
        {"huge audio size", [](auto& b, auto&) { put_u32(b, 16, 0x7FFFFFF0); }, hostile_case::refused},
        {"huge mpp size", [](auto& b, auto& items) { put_u32(b, item_at(items, sp::content_type::mpp, 1) + 8, 0xFFFFFFF0); },
         hostile_case::stops},
        {"unknown item type", [](auto& b, auto& items) { put_u32(b, item_at(items, sp::content_type::mpp, 1) + 4, 42); },
         hostile_case::stops},
        // the stripe is not decoded past the packet's end: nothing of it is drawn
        {"part larger than its packet",
         [](auto& b, auto& items) { put_u32(b, item_at(items, sp::content_type::mpp, 1) + 12 + 1, 0x00FFFFFF); },
         hostile_case::plays_on},
    };
    write_test_recording(path);
    const std::vector<unsigned char> good = file_bytes(path);
    std::vector<sp::recorded_item> items;
    {
        sp::recording_reader r(sp::file_source(path));
        for (sp::recorded_item it; r.next(it);) items.push_back(it);
    }
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = good;
        c.spoil(bytes, items);
        const std::wstring spoilt = (folder / (std::string("spoilt-") + std::to_string(&c - cases) + ".zvtrec")).wstring();
        put_bytes(spoilt, bytes);
        std::wstring message;
        try {
            start(spoilt);
        } catch (const sp::recorder_exception& e) {
            message = e.message;
        }
        if (c.outcome == hostile_case::refused) {
            EXPECT_FALSE(message.empty()) << "not refused";
        } else {
            ASSERT_TRUE(message.empty()) << ds::to_narrow(message);
            // the bad item is 8 s in
            std::wstring failure;
            try {
                play_until([&] { return !player->playing() || player->position() > 9000; });
            } catch (const ds::exception& e) {
                failure = e.message;
            }
            EXPECT_TRUE(failure.empty()) << ds::to_narrow(failure);
            if (c.outcome == hostile_case::stops) {
                EXPECT_FALSE(player->playing()) << "at " << player->position() << " ms";
                EXPECT_FALSE(player->stop_reason().empty()) << "stopped without a reason";
                EXPECT_EQ(frame_on_screen(window()), 0) << "the picture so far stays";
            } else {
                EXPECT_TRUE(player->playing());
                EXPECT_GT(player->position(), 9000);
            }
        }
        player.reset();
        platform.reset();
        loop_ended = false;
    }
}

// Zentrova.exe with a recording on its command line plays it in its window and ends with 0 when
// the user quits; a broken recording gives "Defekte Datei" and 1.
struct PlayerProgram : SessionPlayer {
    std::wstring profile() {
        const fs::path p = folder / "profile";
        fs::create_directories(p);
        return p.wstring();
    }
};

HWND player_window_of(program_driver::program& p) {
    HWND found = nullptr;
    program_driver::wait_until([&] {
        for (HWND w : program_driver::top_windows_of(p.pid()))
            if (program_driver::window_text_of(w).rfind(sp::session_player::title_prefix, 0) == 0) found = w;
        return found != nullptr;
    });
    return found;
}

// the playing time in the player's title, in seconds; -1 when it shows none
int title_seconds(HWND w) {
    const std::wstring title = program_driver::window_text_of(w);
    const std::wstring prefix = std::wstring(sp::session_player::title_prefix) + L" ";
    int h = 0, m = 0, sec = 0;
    if (title.rfind(prefix, 0) != 0 || std::swscanf(title.c_str() + prefix.size(), L"%d:%d:%d", &h, &m, &sec) != 3) return -1;
    return (h * 60 + m) * 60 + sec;
}

// the program's control panel, its position thumb and the seek window, found by their sizes
struct program_panel {
    HWND panel = nullptr, thumb = nullptr, seek = nullptr;
};
program_panel panel_of(HWND player) {
    const auto sized = [](HWND c, long width, long height) {
        RECT r{};
        GetWindowRect(c, &r);
        return r.right - r.left == width && r.bottom - r.top == height;
    };
    program_panel found;
    for (HWND c : program_driver::children_of(player)) {
        if (sized(c, sp::panel_layout::width, sp::panel_layout::height)) found.panel = c;
        if (sized(c, sp::panel_layout::seek_width, sp::panel_layout::seek_height)) found.seek = c;
    }
    if (!found.panel) return found;
    RECT p{};
    GetWindowRect(found.panel, &p);
    const ds::basic_size<long> thumb = ds::gui::controls::Button::size_of(14);
    for (HWND c : program_driver::children_of(found.panel)) {
        RECT r{};
        GetWindowRect(c, &r);
        if (sized(c, thumb.cx, thumb.cy) && r.top - p.top == sp::panel_layout::position_y) found.thumb = c;
    }
    return found;
}

// A user's seek in the program while the test recording plays: the pointer away hides the
// panel, over it the panel comes back with its thumb, and the thumb dragged to x 247 (20 s) and
// released below the window shows frame 2 and plays on.
void seek_as_a_user(HWND w) {
    mouse_to(2, 2);
    program_panel panel;
    ASSERT_TRUE(program_driver::wait_until([&] {
        panel = panel_of(w);
        return panel.thumb && panel.seek && !IsWindowVisible(panel.panel) && title_seconds(w) >= 1;
    })) << "the panel never hid";
    const POINT middle = centre_of(panel.panel);
    mouse_to(middle.x, middle.y);
    ASSERT_TRUE(program_driver::wait_until([&] { return IsWindowVisible(panel.panel) && IsWindowVisible(panel.thumb); }))
        << "the thumb stayed hidden";
    screenshot(panel.panel, "program_player_panel_back");
    RECT t{}, p{};
    GetWindowRect(panel.thumb, &t);
    GetWindowRect(panel.panel, &p);
    POINT at{(t.left + t.right) / 2, (t.top + t.bottom) / 2};
    mouse_to(at.x, at.y);
    mouse_button(true);
    ASSERT_TRUE(program_driver::wait_until([&] { return IsWindowVisible(panel.seek) != FALSE; })) << "no drag began";
    GetWindowRect(panel.thumb, &t);
    const long grip = at.x - t.left, to = p.left + 247 + grip;
    while (at.x < to) {
        at.x = std::min<long>(at.x + 6, to);
        mouse_to(at.x, at.y);
        ASSERT_TRUE(program_driver::wait_until([&] {
            GetWindowRect(panel.thumb, &t);
            return t.left == at.x - grip;
        })) << "the thumb stands at " << t.left - p.left << " with the pointer at " << at.x - p.left;
    }
    screenshot(w, "program_player_thumb_held");
    // still held out of the window, and released there
    mouse_to(at.x, p.bottom + 120);
    mouse_button(false);
    int seconds = -1;
    ASSERT_TRUE(program_driver::wait_until([&] {
        seconds = title_seconds(w);
        return !IsWindowVisible(panel.seek) && frame_on_screen(w) == 2 && seconds >= 20 && seconds < 28;
    })) << "frame " << frame_on_screen(w) << " at " << seconds << " s";
    EXPECT_TRUE(program_driver::wait_until([&] { return title_seconds(w) > seconds; })) << "it does not play on";
    screenshot(w, "program_player_after_seek");
}

// also from an executable whose path holds "player": a file named on its command line plays at
// once instead of waiting in open mode
TEST_F(PlayerProgram, PlaysARecordingFromItsCommandLineAndQuitsWithZero) {
    write_test_recording(path);
    const fs::path named_player = folder / "player" / "Zentrova.exe";
    fs::create_directories(named_player.parent_path());
    fs::copy_file(fs::path(program_driver::program_path()), named_player);
    const char* given = std::getenv("ZV_PROGRAM");
    const std::string program = given ? given : "";
    for (const fs::path& exe : {fs::path(), named_player}) {
        SCOPED_TRACE(exe.empty() ? "the build's program" : "a program in a folder named player");
        _putenv_s("ZV_PROGRAM", exe.empty() ? program.c_str() : exe.string().c_str());
        program_driver::program p(profile(), L"\"" + path + L"\"");
        _putenv_s("ZV_PROGRAM", program.c_str());
        HWND w = player_window_of(p);
        ASSERT_TRUE(w) << p.output();
        std::string difference = "not looked at";
        EXPECT_TRUE(program_driver::wait_until([&] { return (difference = picture_difference(w, frame_pixels(0))).empty(); }))
            << difference;
        if (exe.empty()) {
            ASSERT_NO_FATAL_FAILURE(seek_as_a_user(w)) << p.output();
        }
        PostMessageW(w, WM_CLOSE, 0, 0);
        HWND question = p.wait_window(ds::texts::player_text(10));
        ASSERT_TRUE(question) << p.output();
        ASSERT_TRUE(program_driver::click(question, ds::texts::common_text(2)));
        EXPECT_EQ(p.wait_exit(std::chrono::seconds(20)), std::optional<DWORD>(0)) << p.output();
    }
}

TEST_F(PlayerProgram, ACutRecordingGivesDefekteDateiAndOne) {
    write_test_recording(path);
    std::vector<unsigned char> bytes = file_bytes(path);
    bytes.resize(bytes.size() / 2);
    put_bytes(path, bytes);
    program_driver::program p(profile(), L"\"" + path + L"\"");
    HWND box = p.wait_window(L"Defekte Datei");
    ASSERT_TRUE(box) << p.output();
    ASSERT_TRUE(program_driver::click(box, ds::texts::common_text(1)));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(20)), std::optional<DWORD>(1)) << p.output();
}

// ---- the recordings the program made (tests/data/recordings, described in recordings.txt)

std::wstring committed(const char* name) {
    std::wstring p = program_driver::widen_ascii(std::string(ZV_RECORDINGS_DIR) + "/" + name);
    if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
    return p;
}

// FNV-1a 64 over each pixel's 4 bytes, 0x00RRGGBB little-endian, as recordings.txt gives it
std::uint64_t fnv_of(const std::vector<std::uint32_t>& pixels) {
    std::uint64_t h = 14695981039346656037ull;
    for (std::uint32_t p : pixels) {
        p &= 0xFFFFFF;
        for (int i = 0; i < 4; ++i) {
            h ^= (p >> (8 * i)) & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

struct committed_case {
    const char* file;
    bool audio;
    // the participant's picture after each mpp, in order
    std::vector<std::uint64_t> pictures;
};

// The program's own recordings play back to what the participant saw, picture by picture, and the
// first one is on the screen as it was decoded (one to one, the pointers and the panel aside).
TEST_F(SessionPlayer, TheProgramsRecordingsShowWhatTheParticipantSaw) {
    const committed_case cases[] = {
        {"pattern_without_audio.zvtrec", false,
         {0x880eb14d778d1305ull, 0xacf0b9b332105245ull, 0x81d86fd85ad30085ull, 0x38ca2f62ca7fc385ull,
          0x4c594149e449e8c5ull, 0xd3dc0d5923e26085ull, 0x7bed1ae412097045ull}},
        {"pattern_with_audio.zvtrec", true,
         {0x880eb14d778d1305ull, 0xacf0b9b332105245ull, 0x81d86fd85ad30085ull, 0xfb80c0a5a95d7e45ull,
          0x4c594149e449e8c5ull, 0xd3dc0d5923e26085ull, 0x7bed1ae412097045ull, 0x2c67a9574e324aa5ull,
          0xd086efa759ab64a5ull}},
    };
    for (const committed_case& c : cases) {
        SCOPED_TRACE(c.file);
        start(committed(c.file));
        EXPECT_EQ(player->has_audio(), c.audio && ds::audio::has_playback_device());
        const HWND w = window();
        key(w, VK_F9);
        const auto& model = platform->picture().model();
        ASSERT_TRUE(play_until([&] { return model.view().mode == 0; }));
        // the pictures as they come, each new one once
        std::vector<std::uint64_t> seen;
        auto look = [&] {
            if (model.frame().pixels().empty()) return;
            const std::uint64_t h = fnv_of(model.frame().pixels());
            if (std::find(c.pictures.begin(), c.pictures.end(), h) != c.pictures.end() && (seen.empty() || seen.back() != h))
                seen.push_back(h);
        };
        ASSERT_TRUE(play_until([&] {
            look();
            return !seen.empty();
        })) << "the first picture never came";
        platform->panel_toggle_play_pause();
        ASSERT_FALSE(player->playing());
        drain();
        // the client area against the frame, one to one from its top-left
        RECT client{};
        GetClientRect(w, &client);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        ASSERT_EQ(model.view().scroll.x, 0);
        ASSERT_EQ(model.view().scroll.y, 0);
        RECT panel{};
        GetWindowRect(platform->panel()->hwnd(), &panel);
        dib screen(client.right, client.bottom);
        capture(screen, origin.x, origin.y);
        std::size_t compared = 0, differing = 0;
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x) {
                const POINT at{origin.x + x, origin.y + y};
                if (PtInRect(&panel, at)) continue;
                bool under_pointer = false;
                for (const auto& m : platform->picture().pointers().pointers())
                    under_pointer = under_pointer || m.second.area.contains(ds::basic_point<long>{x, y});
                if (under_pointer) continue;
                ++compared;
                if (screen.at(x, y) != (model.frame().pixels()[std::size_t(y) * model.frame().width() + std::size_t(x)] & 0xFFFFFF))
                    ++differing;
            }
        EXPECT_GT(compared, std::size_t(client.right) * std::size_t(client.bottom) / 2);
        EXPECT_EQ(differing, 0u) << "of " << compared;
        screenshot(w, std::string("player_") + c.file);
        // the rest plays to the end, which pauses
        platform->panel_toggle_play_pause();
        ASSERT_TRUE(play_until([&] {
            look();
            return !player->playing();
        }, 30000));
        EXPECT_EQ(seen, c.pictures);
        player.reset();
        platform.reset();
    }
}

TEST_F(PlayerProgram, PlaysTheProgramsRecordingWithItsSoundAndQuitsWithZero) {
    program_driver::program p(profile(), L"\"" + committed("pattern_with_audio.zvtrec") + L"\"");
    HWND w = nullptr;
    // the title counts the seconds
    ASSERT_TRUE(program_driver::wait_until([&] {
        w = player_window_of(p);
        return w && program_driver::window_text_of(w).find(L" 00:00:02  (pattern_with_audio.zvtrec)") != std::wstring::npos;
    })) << p.output();
    EXPECT_NE(p.output().find("Now copying 5578 bytes to temp file"), std::string::npos) << p.output();
    PostMessageW(w, WM_CLOSE, 0, 0);
    HWND question = p.wait_window(ds::texts::player_text(10));
    ASSERT_TRUE(question) << p.output();
    ASSERT_TRUE(program_driver::click(question, ds::texts::common_text(2)));
    EXPECT_EQ(p.wait_exit(std::chrono::seconds(20)), std::optional<DWORD>(0)) << p.output();
}

} // namespace
