// A host session with the real grabber: the host shares the pattern program's window, chosen
// before anybody asked for a picture, with the session server double over loopback, and the test's guest side decodes what arrives to the
// picture the screen shows: the shared window, black where the cover and everything else is.
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "support/image_assembler.hpp"
#include "support/live_server.hpp"
#include "support/session_fixture.hpp"
#include "windows/grabber/grabber.hpp"

#include "pattern_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace zv_test;
namespace ss = peer::ss;

constexpr int screen_w = 1280, screen_h = 1024;
const RECT shared_rect{200, 150, 520, 390};
const RECT cover_rect{420, 300, 640, 460};

class GrabberSession : public ::testing::Test {
protected:
    void SetUp() override {
        prepare_manager(broker_peer.port());
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"geheim");
        m.set_user_name(L"Hanna");
        server.start();
        broker_peer.start(admits_host(answer_for(session_peer.port())));
    }
    void TearDown() override {
        host.reset();
        release_manager();
        server.stop();
        session_peer.stop();
        broker_peer.stop();
        session_peer.join(5000ms);
        broker_peer.join(5000ms);
    }

    void turn() {
        host->process();
        ds::connection::instance().process(false);
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20000ms) {
        return step_until([this] { turn(); }, done, timeout);
    }
    void feed() {
        const auto r = server.received();
        for (; fed < r.size(); ++fed)
            if (r[fed].p.head.type == ss::image) {
                EXPECT_TRUE(assembler.take(r[fed].p)) << assembler.error;
            }
    }

    peer::broker_peer broker_peer{peer::peer_options{broker_identity()}};
    peer::session_peer session_peer{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
    live_server server{session_peer, 0};
    pattern_test::pattern_window bars{L"pattern_bars.exe", L"ZvPatternBars", shared_rect};
    pattern_test::pattern_window cover{L"pattern_cover.exe", L"ZvPatternCover", cover_rect};
    std::unique_ptr<ds::host> host;
    image_assembler assembler;
    std::size_t fed = 0;
};

TEST_F(GrabberSession, TheGuestSeesTheSharedWindowOfTheRealScreen) {
    ASSERT_NE(bars.window(), nullptr);
    ASSERT_NE(cover.window(), nullptr);
    ds::host_platform platform;
    platform.make_grabber = [](ds::color_depth::type depth) { return ds::make_screen_grabber(depth); };
    ds::set_host_platform(platform);
    bool established = false;
    host = std::make_unique<ds::host>([] {}, [] {});
    ds::host_gui_callbacks c;
    c.session_established = [&](const std::uint32_t&, ds::color_depth::type, const std::uint32_t&, const std::uint32_t&) {
        established = true;
    };
    host->set_gui_callbacks(c);
    std::wstring bars_key, cover_key;
    ds::app_list_callbacks apps;
    apps.app_added = [&](const std::wstring& key, const std::wstring& exe, const std::wstring&, bool) {
        if (exe == L"pattern_bars.exe") bars_key = key;
        if (exe == L"pattern_cover.exe") cover_key = key;
    };
    host->set_app_list_callbacks(apps);
    host->set_color_depth(ds::color_depth::bits_12);

    ASSERT_TRUE(run_until([&] { return established; })) << session_peer.report();
    // the presenter chooses before anybody asked for a picture, from the applications that run
    host->refresh_app_list();
    ASSERT_FALSE(bars_key.empty());
    ASSERT_FALSE(cover_key.empty());
    host->share_switches().share_app(bars_key, true);
    server.send(ss::image_request, {0});

    const std::vector<std::uint32_t> want = pattern_test::expected_picture(
        pattern_test::screen_pixels(screen_w, screen_h), screen_w, screen_h, shared_rect, cover_rect, ds::color_depth::bits_12);
    const bool same = run_until(
        [&] {
            feed();
            return assembler.full_images > 0 && assembler.frame_ends > 0 && assembler.mpp.empty() && assembler.pixels() == want;
        },
        30000ms);
    EXPECT_EQ(assembler.error, "");
    ASSERT_EQ(assembler.width, static_cast<std::uint32_t>(screen_w));
    ASSERT_EQ(assembler.height, static_cast<std::uint32_t>(screen_h));
    const std::vector<std::uint32_t> got = assembler.pixels();
    pattern_test::save_picture("grabber_session.bmp", got, screen_w, screen_h);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
    EXPECT_TRUE(same) << differ << " pixels differ from the screen";
    EXPECT_EQ(std::count(got.begin(), got.end(), 0xFF00FFu), 0);
    EXPECT_EQ(assembler.parts, 8u) << "the default of 10 stripes, lowered until it divides 1024 rows";
    ds::set_host_platform({});
}

} // namespace
