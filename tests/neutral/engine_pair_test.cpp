// A host and a guest in one process, each with its own links over loopback TLS to the broker and
// the session server, the server peer handing on between them: the guest's frame is the host's
// source frame at every colour depth, pointers and input go both ways, links, clipboard text and
// files arrive, the view switches to the guest's screen and back, a cut of either side's link
// inside a picture heals, a kick ends the guest's session, and a recording of a detailed screen
// replays what the guest saw while the host sends few full images for it, its later key frames
// none. Under Wine the guest's picture is also shown by the window display, and the screen is
// read back.
#include "foundation/strings.hpp"
#include "foundation/timer.hpp"
#include "recorder/player/session_player.hpp"
#include "recorder/session_recorder.hpp"
#include "support/busy_workers.hpp"
#include "support/engine_pair.hpp"
#include "support/fake_player_platform.hpp"
#include "support/helpers.hpp"

#ifdef _WIN32
#include "win32/gui_support.hpp"
#include "windows/engine_platforms.hpp"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <typeinfo>

namespace {

using namespace zv_test;

// A photo-like picture: light that changes smoothly over the screen, and a fine grain that differs
// from frame to frame. At the default depth one sweep of 1920x1080 codes to more than a
// recording's key-frame budget.
std::vector<std::uint32_t> photo_frame(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    std::vector<std::uint32_t> f(std::size_t(w) * h);
    std::uint32_t grain = 12345u + n * 7919u;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            grain = grain * 1664525u + 1013904223u;
            const std::uint32_t g = grain >> 28;
            const std::uint32_t r = (x * 200 / w + g) & 0xFF, gr = (y * 200 / h + (g ^ 5)) & 0xFF, b = ((x + y) / 16 + g) & 0xFF;
            f[std::size_t(y) * w + x] = r << 16 | gr << 8 | b;
        }
    return f;
}

std::uint64_t replay_clock() { return fake_now; }

// A picture that moves on: a band a sixth of the width wide goes on by its width every two sweeps,
// and what it changed stays (a page scrolled, a video, slides)
std::vector<std::uint32_t> moving_band_frame(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
    constexpr std::uint32_t bands = 6, cycle = 2 * bands;
    std::vector<std::uint32_t> f = photo_frame(w, h, 0);
    const std::uint32_t width = w / bands;
    for (std::uint32_t b = 0; b < bands; ++b) {
        if (n < 2 * b) continue;
        // the band's content of the last sweep that had it at b
        const std::uint32_t last = std::min(n, 2 * b + 1 + (n - 2 * b) / cycle * cycle);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = b * width; x < (b + 1) * width; ++x) {
                std::uint32_t g = (x * 73856093u) ^ (y * 19349663u) ^ ((last + 1) * 83492791u);
                g = g * 1664525u + 1013904223u;
                f[std::size_t(y) * w + x] = y % 4 == 0 ? 0x00F0F0F0u : (g >> 8) & 0x00E0E0E0u;
            }
    }
    return f;
}

// a recorder without sound on a clock of the test's, in a folder of its own, recording from the
// start unless told otherwise
struct recording_on_a_clock {
    explicit recording_on_a_clock(const std::string& folder, bool from_the_start = true) : temp(folder) {
        if (from_the_start) start();
    }
    std::filesystem::path file(const char* name) const { return temp.path() / name; }
    void start() {
        started = clock;
        recorder.start_recording();
    }
    recording_on_a_clock(const recording_on_a_clock&) = delete; // the clock is read where it lies
    static ds::sp::recorder_platform platform_on(const std::uint64_t& clock) {
        ds::sp::recorder_platform p;
        p.now = [&clock] { return clock; };
        p.has_recording_device = [] { return false; };
        return p;
    }
    const zv_test::temp_folder temp;
    std::uint64_t clock = 5000;
    std::uint64_t started = 0; // the clock as the recording started: its time 0
    ds::sp::session_recorder recorder{platform_on(clock)};
};

// a saved recording in the player, on the player's own clock while it lives
struct replaying {
    explicit replaying(const std::wstring& file) : previous(ds::set_clock(replay_clock)), player(screen, file, false) {}
    ~replaying() { ds::set_clock(previous); }
    ds::clock_function previous;
    fake_platform screen;
    ds::sp::session_player player;
};

class EnginePair : public ::testing::Test, public engine_pair {
protected:
    void SetUp() override {
#ifdef _WIN32
        gui_test::ensure_class();
        screen = gui_test::popup(0, 0, 100, 100);
        guest_window = screen.get();
        // what the program installs: the window display and the pointer windows
        guest_screen = ds::windows_guest_platform().make_display;
        host_pointer_windows = ds::windows_host_platform().make_pointer_display;
#endif
        start();
    }
    void TearDown() override { stop(); }
    void both_in_session() { ASSERT_TRUE(engine_pair::both_in_session()) << report; }
    // the session begun with the host recording into `r`
    ds::sp::session_recorder& record_in_session(recording_on_a_clock& r) {
        host_recorder = &r.recorder;
        both_in_session();
        return r.recorder;
    }
    // the recording saved once the host is done with it, and the pair stopped
    std::wstring save_and_stop(ds::sp::session_recorder& recorder, const std::filesystem::path& file) {
        host_recorder = nullptr;
        const std::wstring saved = ds::to_wide(file.string());
        EXPECT_TRUE(recorder.save(saved, false)) << file.string();
        stop();
        return saved;
    }
    using timed_pictures = std::vector<std::pair<std::int64_t, std::vector<std::uint32_t>>>;
    // A pause that takes no time at `at`: the recorder wants a key frame as it goes on, of the
    // picture the guest has then
    void key_frame_after_a_pause(recording_on_a_clock& r, std::uint64_t at, timed_pictures& key_pictures) {
        r.clock = at;
        const std::size_t before = r.recorder.key_frames().size();
        r.recorder.pause_recording();
        r.recorder.start_recording();
        ASSERT_TRUE(run_until([&] { return r.recorder.key_frames().size() > before && !r.recorder.key_frame_pending(); }))
            << "no key frame at " << at;
        const auto t = static_cast<std::int64_t>(at - r.started);
        ASSERT_EQ(r.recorder.key_frames().back().time, t);
        key_pictures.push_back({t, guest_view->pixels()});
    }
    // played on from where the player is, each picture shows `ms` after its time
    static void plays_in_turn(replaying& replay, const timed_pictures& pictures, std::int64_t ms) {
        for (const auto& [t, picture] : pictures) {
            SCOPED_TRACE(t);
            for (int i = 0; i < 200000 && replay.player.position() < t + ms; ++i) ASSERT_TRUE(replay.player.process());
            ASSERT_GE(replay.player.position(), t + ms);
            EXPECT_TRUE(replay.screen.screen.pixels() == picture) << "the replayed picture differs from the guest's";
        }
    }
    // a seek to each key frame shows its picture (the items after one come 400 ms later at the earliest)
    static void seeks_show(replaying& replay, const timed_pictures& key_pictures) {
        for (const auto& key : key_pictures) {
            const std::int64_t t = key.first;
            SCOPED_TRACE(t);
            replay.player.on_player_seek(t);
            // the position read before the seek goes on until the key frame's first item
            const auto settled = [&] { return replay.player.position() >= t + 100 && replay.player.position() < t + 400; };
            for (int i = 0; i < 200000 && (replay.player.seek_pending() || !settled()); ++i) ASSERT_TRUE(replay.player.process());
            ASSERT_TRUE(settled()) << replay.player.position();
            EXPECT_TRUE(replay.screen.screen.pixels() == key.second) << "the key frame's picture differs from the guest's";
        }
        EXPECT_EQ(replay.player.stop_reason(), L"");
    }
    // noise in large stripes: each picture takes several packets
    void large_noisy_pictures() {
        W = 320, H = 240, P = 2;
        host_frames = [this](std::uint32_t n) {
            std::vector<std::uint32_t> f(std::size_t(W) * H);
            std::uint32_t x = 77 + n;
            for (auto& p : f) p = (x = x * 1664525u + 1013904223u) >> 8;
            return f;
        };
    }

    // the guest's window shows the frame (always true without a window display)
    bool window_shows(const std::vector<std::uint32_t>& frame) {
#ifdef _WIN32
        const HWND w = screen->hwnd();
        return run_until([&] {
            RECT update{};
            if (!IsWindowVisible(w) || GetUpdateRect(w, &update, FALSE)) return false;
            POINT origin{0, 0};
            ClientToScreen(w, &origin);
            gui_test::dib shot(static_cast<int>(W), static_cast<int>(H));
            gui_test::capture(shot, origin.x, origin.y);
            for (std::uint32_t y = 0; y < H; ++y)
                for (std::uint32_t x = 0; x < W; ++x)
                    if (shot.at(static_cast<int>(x), static_cast<int>(y)) != (frame[std::size_t(y) * W + x] & 0xFFFFFF)) return false;
            return true;
        });
#else
        (void)frame;
        return true;
#endif
    }
#ifdef _WIN32
    std::unique_ptr<ds::window> screen;
#endif
};

TEST_F(EnginePair, TheGuestSeesTheHostsPictureAtEveryDepthAndTheirPointersAndInputMeet) {
    both_in_session();
    for (const auto depth : {ds::color_depth::bits_16, ds::color_depth::bits_4, ds::color_depth::bits_8,
                             ds::color_depth::bits_12, ds::color_depth::bits_24}) {
        SCOPED_TRACE(depth);
        host().set_color_depth(depth);
        ASSERT_TRUE(guest_shows_next_frame(depth)) << guest_failure;
        EXPECT_TRUE(window_shows(reduced_frame(host_source->shown(), depth)));
    }
    // the presenter's pointer reaches the guest
    host_input->cursor = ds::point{30, 20};
    ASSERT_TRUE(run_until([&] {
        for (const auto& l : guest_view->log)
            if (l == "mice 0") return true;
        return false;
    }));
    // without the right the guest's input goes nowhere; with it, it is replayed
    ds::mouse_action click;
    click.button = ds::mouse_action::L_BTN_DOWN;
    guest().send_mouse_action(click);
    for (int i = 0; i < 200; ++i) turn();
    EXPECT_TRUE(host_input->events.empty());
    host().allow_mouse(relay_server::guest_id, true);
    ASSERT_TRUE(run_until([&] { return guest().machine().mouse_allowed; }));
    guest_input->cursor = ds::point{12, 7};
    ASSERT_TRUE(run_until([&] { return !host_pointers->log.empty(); }));
    EXPECT_EQ(host_pointers->log.front(), "create 9 Gustav @12,7");
#ifdef _WIN32
    // on the presenter's screen: the guest's pointer window where the guest points
    const HWND pointer = FindWindowW(ds::default_class_name.c_str(), L"ds_mouse");
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(ds::window_rect_of(pointer).left, 12);
    EXPECT_EQ(ds::window_rect_of(pointer).top, 7);
#endif
    guest().send_mouse_action(click);
    // the guest tells where it points: the click acts there, not where the presenter's pointer is
    ASSERT_TRUE(run_until([&] { return host_input->events.size() >= 2; }));
    EXPECT_EQ(host_input->events[0], move_event(12, 7));
    EXPECT_EQ(host_input->events[1], mouse_event(ds::input_sink::left_down));
    EXPECT_EQ(guest_failure, "");
}

TEST_F(EnginePair, LinksClipboardTextAndFilesArrive) {
    both_in_session();
    host().linkpush(L"https://example.test/", 0);
    host().clipboard(L"Zwischenablage", 0);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("clipboard Zwischenablage"); })) << guest_failure;
    EXPECT_TRUE(guest_has_seen("link https://example.test/"));

    const auto path = std::filesystem::temp_directory_path() / ("zv_pair_" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".bin");
    std::vector<unsigned char> content(70001);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 29 + 3);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    host().send_file(path.wstring(), 0);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("offered 2 " + path.filename().string() + " 70001"); })) << guest_failure;
    guest().fetch_file(last_item);
    ASSERT_TRUE(run_until([&] { return file_done; })) << guest_failure;
    EXPECT_EQ(file, content);
    std::filesystem::remove(path);
}

TEST_F(EnginePair, TheViewSwitchesToTheGuestsScreenAndBack) {
    both_in_session();
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16));
    int dummy_window = 0;
    host().set_temporary_guest_window(reinterpret_cast<ds::window*>(&dummy_window));
    host().start_switchview(relay_server::guest_id);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("switch view asked"); })) << guest_failure;
    guest().decide_on_switchview(ds::decide_on_switchview_dialog_result::allow);
    ASSERT_TRUE(run_until([&] { return guest_has_seen("presenting") && guest_client->get_host() && presenter_view; }))
        << guest_failure;
    ASSERT_TRUE(host().machine().state_cast<const ds::hm::switched_view_state*>());
    // the participant's screen, at the 12 bits asked for, on the presenter's side
    ASSERT_TRUE(run_until([&] { return guest_source && guest_source->full_image_requests > 0; })) << guest_failure;
    guest_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] {
        return guest_source->frames_started() > 0 &&
               presenter_view->pixels() == reduced_frame(guest_source->shown(), ds::color_depth::bits_12);
    })) << guest_failure;
    // the guest ends it: both go back to the host's picture. The presenter's pointer moved
    // meanwhile: its move, sent ahead of the full image, is drawn into it.
    guest().end_switchview();
    guest_view->log.clear();
    host_input->cursor = ds::point{41, 23};
    ASSERT_TRUE(run_until([&] {
        return guest_has_seen("presenting ended") && !guest_client->get_host() && !host_client->get_guest() &&
               guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr;
    })) << guest_failure;
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16)) << guest_failure;
    EXPECT_TRUE(std::find(guest_view->log.begin(), guest_view->log.end(), "mice 0") != guest_view->log.end())
        << "the presenter's pointer, moved as the view switched back";
    EXPECT_EQ(guest_failure, "");
}

TEST_F(EnginePair, ACutInsideAPictureHealsAndAKickEndsTheGuestsSession) {
    large_noisy_pictures();
    both_in_session();
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16));
    const int full_images = guest_view->metrics_set;
    relay.cut_guest_in_an_image();
    host_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return relay.guest_logins() == 2; })) << guest_failure << session_peer.report();
    // the server asks the host for a full image for the guest that came back
    ASSERT_TRUE(run_until([&] {
        return guest_view->metrics_set > full_images && guest().machine().state_cast<const ds::gm::idle_state*>() != nullptr;
    })) << guest_failure;
    // after the reconnect the guest takes the next full image and every frame after it
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16))
        << guest_failure << " frames " << host_source->frames_started() << " shown parts " << guest_view->parts_drawn.size()
        << " host image packets " << host().machine().image_packet_number << " guest expects "
        << guest().machine().expected_image_number;
    EXPECT_EQ(guest_failure, "");
    host().kick_user(relay_server::guest_id);
    ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); }));
    EXPECT_EQ(guest_failure, typeid(ds::proto::guest_kicked).name());
}

TEST_F(EnginePair, AHostsLinkCutInsideAPictureHealsWithAFullImage) {
    large_noisy_pictures();
    both_in_session();
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16));
    const int full_images = guest_view->metrics_set;
    // the guest has the first packets of a picture whose rest the host's link lost
    relay.cut_host_in_an_image();
    host_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] { return relay.host_logins() == 2; })) << guest_failure << session_peer.report();
    // no server asks for it: the host starts the picture again by itself
    ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16))
        << guest_failure << " host image packets " << host().machine().image_packet_number << " guest expects "
        << guest().machine().expected_image_number;
    EXPECT_GT(guest_view->metrics_set, full_images);
    EXPECT_EQ(guest_failure, "");
}

TEST_F(EnginePair, ARecordedDetailedScreenReplaysAsTheGuestSawItWithoutMoreFullImages) {
    W = 1920, H = 1080, P = 8;
    busy_loop = true;
    host_frames = [this](std::uint32_t n) { return photo_frame(W, H, n); };
    recording_on_a_clock recording("engine_pair_recording");
    std::uint64_t& clock = recording.clock;
    ds::sp::session_recorder& recorder = record_in_session(recording);

    // each whole picture the guest showed, at its time in the recording
    timed_pictures seen;
    const auto sweep_at = [&](std::uint64_t at) {
        clock = at;
        const bool shown = guest_shows_next_frame(ds::color_depth::bits_16);
        EXPECT_EQ(guest_view->metrics_set, 1) << "full images up to sweep " << seen.size();
        ASSERT_TRUE(shown) << guest_failure;
        seen.push_back({static_cast<std::int64_t>(at - 5000), guest_view->pixels()});
    };
    sweep_at(10000); // the full image's own picture, beyond the budget
    sweep_at(11000); // all of it anew: past the budget, but the full image is too recent for another
    EXPECT_EQ(recorder.key_frames().size(), 1u);
    clock += 1000;
    const std::wstring saved = save_and_stop(recorder, recording.file("pair.zvtrec"));
    ASSERT_FALSE(HasFailure());

    // the player, on its own clock, shows each of those pictures at its time
    replaying replay(saved);
    plays_in_turn(replay, seen, 500);
    EXPECT_EQ(replay.player.stop_reason(), L"");
}

// The recorder's key frames after the first are made of the picture the guest has: the guest
// gets no full image for them, and a seek to one shows that picture.
TEST_F(EnginePair, TheRecordersKeyFramesCostTheGuestNoFullImageAndASeekShowsWhatItSaw) {
    W = 320, H = 240, P = 4;
    host_frames = [this](std::uint32_t n) { return photo_frame(W, H, n); };
    recording_on_a_clock recording("engine_pair_key_frames");
    std::uint64_t& clock = recording.clock;
    ds::sp::session_recorder& recorder = record_in_session(recording);

    const auto sweep_at = [&](std::uint64_t at) {
        clock = at;
        ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16)) << guest_failure;
    };
    timed_pictures key_pictures;
    sweep_at(10000);
    sweep_at(11000);
    key_frame_after_a_pause(recording, 11500, key_pictures);
    sweep_at(12000);
    key_frame_after_a_pause(recording, 12500, key_pictures);
    sweep_at(13000);
    EXPECT_EQ(guest_view->metrics_set, 1) << "a full image for a key frame";
    EXPECT_EQ(recorder.key_frames().size(), 3u);
    clock += 1000;
    const std::wstring saved = save_and_stop(recorder, recording.file("keys.zvtrec"));
    ASSERT_FALSE(HasFailure());

    replaying replay(saved);
    // the first seek starts at the second key frame, the last one's picture also follows a sweep
    seeks_show(replay, key_pictures);
}

// A recording started in the middle of a session, of a picture that moves on: its first key frame
// is coded on the workers while the picture goes on changing, and goes into the file at its moment
// once coded, the sweeps meanwhile after it; the later key frames are made of what the guest was
// sent. The guest gets no full image for any of them, and a seek to each shows what it saw.
TEST_F(EnginePair, AMovingPictureRecordedFromTheMiddleOfASessionSeeksToWhatTheGuestSaw) {
    W = 320, H = 240, P = 4;
    host_frames = [this](std::uint32_t n) { return moving_band_frame(W, H, n); };
    recording_on_a_clock recording("engine_pair_moving", false);
    std::uint64_t& clock = recording.clock;
    ds::sp::session_recorder& recorder = record_in_session(recording);
    const auto sweep = [&] { ASSERT_TRUE(guest_shows_next_frame(ds::color_depth::bits_16)) << guest_failure; };
    for (int i = 0; i < 3; ++i) sweep();

    // each key frame's picture, and each sweep's, at its time in the recording
    timed_pictures key_pictures, seen;
    {
        busy_workers busy;
        ASSERT_TRUE(busy.busy());
        clock = 10000;
        recording.start();
        ASSERT_TRUE(run_until([&] { return recorder.key_frame_pending(); })) << "no key frame begun";
        key_pictures.push_back({0, guest_view->pixels()});
        for (std::uint64_t at = 10500; at <= 12000; at += 500) {
            clock = at;
            sweep();
            seen.push_back({static_cast<std::int64_t>(at - 10000), guest_view->pixels()});
            EXPECT_TRUE(recorder.key_frame_pending()) << "the key frame was coded while the workers were busy";
        }
        EXPECT_TRUE(recorder.key_frames().empty());
    }
    ASSERT_TRUE(run_until([&] { return !recorder.key_frame_pending(); })) << "the key frame never came";
    ASSERT_EQ(recorder.key_frames().size(), 1u);
    EXPECT_EQ(recorder.key_frames()[0].time, 0);

    for (std::uint64_t at = 12500; at <= 16000; at += 500) {
        clock = at;
        sweep();
        if (at % 1500 == 0) key_frame_after_a_pause(recording, at + 250, key_pictures);
    }
    EXPECT_EQ(guest_view->metrics_set, 1) << "a full image for the recording";
    clock += 1000;
    const std::wstring saved = save_and_stop(recorder, recording.file("moving.zvtrec"));
    ASSERT_FALSE(HasFailure());

    replaying replay(saved);
    // from the start, the sweeps that came while the first key frame was coded
    plays_in_turn(replay, seen, 300);
    seeks_show(replay, key_pictures);
}

} // namespace
