// What the log says of a session: the session link speaks of reconnects only when they are on,
// and the guest logs no text a peer sent it (a file offer's name).
#include "connection/connection.hpp"
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "peer/local_server.hpp"
#include "support/frame_display.hpp"
#include "support/local_server_setup.hpp"
#include "peer/wire.hpp"
#include "support/memory_session.hpp"
#include "support/session_fixture.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace zv_test;

// Runs a host against a local server once with reconnects off and once with them on, and compares
// the log with the setting in both directions.
TEST(LogLines, ReconnectsAreNamedOnlyWhenTheyAreOn) {
    ds::set_clock(&offset_clock);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "reconnects on" : "reconnects off");
        peer::local_server server;
        use_local_server(server);
        // Set before the manager is activated, so that the session under test starts with it.
        ds::config::instance().set_enable_reconnect(on);
        activate_manager();
        auto& m = ds::connection::instance();
        m.set_client_type(ds::client_type::host);
        m.set_password(L"pw");
        m.set_user_name(L"Hanna");
        log_capture log;
        // Drives the connection by hand until the session link is up or the 20000ms limit is
        // reached.
        const bool up = step_until([&] { m.process(false); }, [&] { return m.is_session_link_up(); }, 20000ms);
        // Done ahead of the assertion, because a failing ASSERT_TRUE returns at once and would
        // leave the manager active.
        release_manager();
        const std::string text = log.take();
        ASSERT_TRUE(up) << server.report();
        EXPECT_EQ(text.find("Enabling reconnect") != std::string::npos, on);
    }
    // The configuration is a process-wide instance, so later tests would see the last value set
    // here.
    ds::config::instance().set_enable_reconnect(true);
}

TEST(LogLines, AnOfferedFileIsLoggedByItsSizeNotItsName) {
    static const auto test_clock = [] { return std::uint64_t{1000000}; };
    // The plus turns the lambda, which captures nothing, into a plain function pointer.
    ds::set_clock(+test_clock);
    auto session = std::make_shared<memory_session>();
    session->own_id = 9;
    ds::guest_platform platform;
    platform.session = session;
    platform.input = std::make_shared<recording_input>();
    platform.make_display = [](ds::window*) { return std::make_unique<frame_display>(); };
    std::wstring offered;
    ds::guest_gui_callbacks callbacks;
    callbacks.mail_offered_cb = [&](ds::ps::mail_type::type, const std::uint32_t&, const std::wstring& name,
                                    const std::uint32_t&, const std::uint32_t&) { offered = name; };
    ds::guest guest([] {}, [] {}, nullptr, platform);
    guest.set_gui_callbacks(callbacks);
    log_capture log;
    // Lets the guest get through its first steps before messages are delivered.
    for (int i = 0; i < 4; ++i) guest.process();
    session->deliver(4, {0}, peer::fields().u16(64).u16(40).u8(4));
    // The offer carries both the name and the size 5000; the log may show only the second.
    session->deliver(8, peer::fields().u8(5).wstr(L"Geheimplan.docx").u32(30).u32(5000).u32(4));
    for (int i = 0; i < 6; ++i) guest.process();
    const std::string text = log.take();
    // Without this the test could pass for the wrong reason: an offer that was never handled
    // leaves no name in the log either.
    ASSERT_EQ(offered, L"Geheimplan.docx") << "the offer reached the controller";
    EXPECT_EQ(text.find("Geheimplan"), std::string::npos) << text;
    EXPECT_NE(text.find("5000 bytes"), std::string::npos) << text;
}

} // namespace
