// The local server that the program runs against (scripts/run.sh): a host opens a session and
// gets the server's number, a guest joins it by number and password and sees the host's picture,
// a wrong number or password is refused as the broker refuses, a locked session as the session
// server does, a kick and the host's quit end the guest's session. Both sides are the real engines on the real connections.
#include "engine/client.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/host/host_state_machine.hpp"
#include "peer/local_server.hpp"
#include "protocol/exceptions.hpp"
#include "support/engine_pair.hpp"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using namespace zv_test;

class LocalServer : public ::testing::Test {
protected:
    void SetUp() override {
        prepare_manager(server.broker_port());
        auto& c = ds::config::instance();
        const peer::bytes f = server.identity().sha1_fingerprint();
        c.set_broker_fingerprint(std::vector<unsigned char>(f.begin(), f.end()));
        const peer::bytes s = server.identity().sha256_fingerprint();
        c.set_session_server_fingerprints({std::vector<unsigned char>(s.begin(), s.end())});
        auto& m = ds::connection::instance();
        m.reset_all(); // the links made so far had the fixture's pins
        m.set_active(true);
        m.set_client_type(ds::client_type::host);
        m.set_password(L"pw"); // the standalone guests' password
        m.set_user_name(L"Hanna");

        host_side.make_grabber = [this](ds::color_depth::type d) {
            auto s = std::make_unique<test_stripe_source>(W, H, P, d);
            host_source = s.get();
            return s;
        };
        host_side.input = std::make_shared<recording_input>();
        host_side.make_pointer_display = [](std::uint32_t) { return std::make_unique<recording_pointer_display>(); };
        host_client = std::make_unique<ds::client>(host_side, ds::guest_platform{});
    }
    void TearDown() override {
        guest_client.reset();
        host_client.reset();
        guest_link.reset();
        release_manager();
    }

    void host_opens() {
        host_client->open_host();
        ASSERT_TRUE(run_until([&] {
            return host_client->get_host()->machine().state_cast<const ds::hm::wait_for_full_image_request_state*>();
        })) << server.report();
        EXPECT_EQ(ds::connection::instance().get_session_id(), 12345u);
    }

    void make_guest(std::uint32_t session, const std::wstring& password = L"pw") {
        guest_link = std::make_shared<standalone_link>(ds::client_type::guest, session, L"Gustav");
        guest_link->infos().password = password;
        ds::guest_platform g;
        g.session = guest_link;
        g.input = std::make_shared<recording_input>();
        g.make_display = [this](ds::window*) {
            auto d = std::make_unique<frame_display>();
            guest_view = d.get();
            return d;
        };
        ds::host_platform unused;
        unused.session = guest_link;
        unused.make_grabber = [this](ds::color_depth::type d) { return std::make_unique<test_stripe_source>(W, H, P, d); };
        guest_client = std::make_unique<ds::client>(unused, g, [this] { guest_link->step(); });
    }

    void turn() {
        host_client->process();
        if (guest_client && guest_failure.empty()) {
            try {
                guest_client->process();
            } catch (const ds::proto::protocol_exception& e) {
                guest_failure = typeid(e).name();
            } catch (const ds::exception& e) {
                guest_failure = narrow(e.message);
            }
        }
    }
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds t = 20000ms) {
        return step_until([this] { turn(); }, done, t);
    }

    std::uint32_t W = 64, H = 40, P = 4;
    peer::local_server server;
    ds::host_platform host_side;
    test_stripe_source* host_source = nullptr;
    frame_display* guest_view = nullptr;
    std::unique_ptr<ds::client> host_client, guest_client;
    std::shared_ptr<standalone_link> guest_link;
    std::string guest_failure;
};

TEST_F(LocalServer, AGuestJoinsTheHostsSessionAndSeesItsPicture) {
    host_opens();
    make_guest(12345);
    guest_client->open_client(nullptr);
    ASSERT_TRUE(run_until([&] { return guest_view && !guest_view->pixels().empty(); })) << guest_failure << server.report();
    host_source->allow_sweeps(1);
    ASSERT_TRUE(run_until([&] {
        return guest_view->pixels() == reduced_frame(host_source->shown(), ds::color_depth::bits_16);
    })) << guest_failure;
    // told it may draw once it had its full image, not before (it would drop that)
    EXPECT_EQ(guest_view->drawing_started, 1);
    EXPECT_EQ(server.guests_admitted(), 1u);
    EXPECT_EQ(host_client->get_host()->machine().users.size(), 1u);
    EXPECT_EQ(guest_failure, "");

    // the presenter removes the guest: its session ends with the kick
    host_client->get_host()->kick_user(guest_link->own_user_id());
    ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); })) << server.report();
    EXPECT_EQ(guest_failure, typeid(ds::proto::guest_kicked).name());
    EXPECT_EQ(server.report(), "");
}

TEST_F(LocalServer, AWrongNumberOrPasswordIsRefused) {
    host_opens();
    const std::pair<std::uint32_t, const wchar_t*> cases[] = {{54321, L"pw"}, {12345, L"falsch"}};
    const char* expected[] = {typeid(ds::proto::session_unavailable).name(), typeid(ds::proto::wrong_password).name()};
    for (int i = 0; i < 2; ++i) {
        guest_failure.clear();
        make_guest(cases[i].first, cases[i].second);
        guest_client->open_client(nullptr);
        ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); }));
        EXPECT_EQ(guest_failure, expected[i]);
    }
    EXPECT_EQ(server.refusals(), 2u);
    EXPECT_EQ(server.guests_admitted(), 0u);
}

// A locked session is refused by the session server, as the real one does: the broker admits
// the newcomer, and its connection request is answered "closed"; unlocked, one joins again. (The
// presenter locks once somebody is in: its machine carries the lock out when it is idle.)
TEST_F(LocalServer, ALockedSessionRefusesNewcomersAtTheSessionServer) {
    host_opens();
    const auto join = [&] {
        guest_failure.clear();
        make_guest(12345);
        guest_client->open_client(nullptr);
    };
    join();
    ASSERT_TRUE(run_until([&] { return guest_view && !guest_view->pixels().empty(); })) << guest_failure;
    host_client->get_host()->open_close(false);
    ASSERT_TRUE(run_until([&] { return !server.open_for_guests(12345); }));

    join();
    ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); }));
    EXPECT_EQ(guest_failure, typeid(ds::proto::session_closed).name());
    EXPECT_TRUE(guest_link->infos().session_hello_received) << "refused by the session server, after its hello";
    EXPECT_EQ(server.guests_admitted(), 1u);

    host_client->get_host()->open_close(true);
    ASSERT_TRUE(run_until([&] { return server.open_for_guests(12345); }));
    guest_view = nullptr;
    join();
    ASSERT_TRUE(run_until([&] { return guest_view && !guest_view->pixels().empty(); })) << guest_failure;
    EXPECT_EQ(server.guests_admitted(), 2u);
    EXPECT_EQ(guest_failure, "");
}

TEST_F(LocalServer, TheHostsQuitEndsTheGuestsSession) {
    host_opens();
    make_guest(12345);
    guest_client->open_client(nullptr);
    ASSERT_TRUE(run_until([&] { return guest_view && !guest_view->pixels().empty(); })) << guest_failure;
    // the host's program ends its session in order: the manager quits the link
    auto& m = ds::connection::instance();
    m.set_active(false);
    m.reset_all();
    ASSERT_TRUE(run_until([&] { return !guest_failure.empty(); })) << server.report();
    EXPECT_EQ(guest_failure, typeid(ds::proto::session_ended).name());
}

// The server puts its lines into the settings file the program has written: the saved name and
// the other sections stay, its own keys are replaced wherever they stand.
TEST(LocalServerSettings, TheServersLinesGoIntoTheFileAndTheRestStays) {
    const std::u16string ours = u"[network]\r\nbroker_host=127.0.0.1\r\nbroker_port=4000\r\n[Main]\r\nSupportPassword=x\r\n";
    const struct {
        std::u16string file, expected;
    } cases[] = {
        {u"", u"[network]\r\nbroker_host=127.0.0.1\r\nbroker_port=4000\r\n[Main]\r\nSupportPassword=x\r\n"},
        {u"[Main]\r\nUsername=J\u00FCrgen\r\n[NETWORK]\r\nBroker_Port = 3999\r\ntls_minimum_version=1.2\r\n",
         u"[Main]\r\nUsername=J\u00FCrgen\r\nSupportPassword=x\r\n[NETWORK]\r\nbroker_port=4000\r\n"
         u"tls_minimum_version=1.2\r\nbroker_host=127.0.0.1\r\n"},
        {u"; a comment\n[Other]\nkey=1\n", u"; a comment\r\n[Other]\r\nkey=1\r\n[network]\r\nbroker_host=127.0.0.1\r\n"
                                            u"broker_port=4000\r\n[Main]\r\nSupportPassword=x\r\n"},
    };
    for (const auto& c : cases) {
        const std::u16string got = peer::merge_settings(c.file, ours);
        EXPECT_TRUE(got == c.expected) << std::string(got.begin(), got.end());
    }
}

} // namespace
