// The connection manager, the broker and the session-server connections against the test peers
// over loopback TLS: admission of host and guest, every refusal, the logo, certificate pins, the
// reconnect after a cut, quit, the keepalive thread and the attempt window.
#include "connection/connection.hpp"
#include "connection/exceptions.hpp"
#include "connection/socket_platform.hpp"
#include "foundation/config.hpp"
#include "foundation/log_file.hpp"
#include "foundation/timer.hpp"
#include "peer/broker_peer.hpp"
#include "peer/relay.hpp"
#include "peer/session_peer.hpp"
#include "protocol/exceptions.hpp"
#include "protocol/session_messages.hpp"
#include "support/helpers.hpp"
#include "support/proxy_peer.hpp"
#include "support/session_fixture.hpp"

#ifdef _WIN32
#include "windows/gdi.hpp"
#else
#include "native/bitmap.hpp"
#endif

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace std::chrono_literals;
using peer::bytes;
using peer::milliseconds;

// the clock, the peers' identities and keys, the log capture: the engine tests' own
using zv_test::advance_clock;
using zv_test::broker_identity;
using zv_test::log_capture;
using zv_test::narrow;
using zv_test::offset_clock;
using zv_test::session_identity;
using zv_test::test_keys;

// Counts matches that do not overlap, because the position moves on by the whole length of `what`:
// "aa" in "aaaa" gives 2, not 3. `what` must not be empty, or the position would stand still and
// the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Packs data as one zlib stream. compressBound gives the largest size the result can have, so the
// buffer is big enough from the start; zlib then writes the real length into n and the buffer is
// cut to it. The `::` is needed because this function hides zlib's own of the same name.
bytes compress(const bytes& data) {
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    bytes out(n);
    EXPECT_EQ(::compress(out.data(), &n, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(n);
    return out;
}

using zv_test::bmp_file;

// What the controllers heard, in order.
struct events {
    // Holds the names of the callbacks that report progress. The failure callback adds nothing
    // here; it has its own count below, so a test can compare this list exactly.
    std::vector<std::string> seen;
    int can_not_connect = 0;
    // Starts with a value that some tests also expect, so it tells something only once
    // can_not_connect is above 0.
    ds::can_not_connect_type::type reason = ds::can_not_connect_type::no_proxy_auth;
    std::wstring report;
};

// The manager and the configuration are singletons, so what one test sets is still there for the
// next. SetUp therefore writes the whole starting state anew, and TearDown takes out whatever
// points into the fixture. A test that changes more than SetUp writes, such as the proxy settings,
// has to put it back itself.
class Connection : public ::testing::Test {
protected:
    // The manager reads its time from a clock that advance_clock can move, so a test can let a
    // window of 30 s run out without waiting for it. The loops of the tests themselves run on the
    // real steady_clock and are not shortened by such a jump.
    static void SetUpTestSuite() { ds::set_clock(&offset_clock); }

    // Addresses, pins, the proxy source and the callbacks are set before reset_all. The tests that
    // change one of the first three later call reset_all again, for the new login attempt to take
    // it up.
    void SetUp() override {
        auto& c = ds::config::instance();
        c.set_enable_reconnect(true);
        c.set_broker_address(ds::server_address("127.0.0.1", broker.port()));
        const bytes f = broker_identity()->sha1_fingerprint();
        c.set_broker_fingerprint(std::vector<unsigned char>(f.begin(), f.end()));
        const bytes s = session_identity()->sha256_fingerprint();
        c.set_session_server_fingerprints({std::vector<unsigned char>(s.begin(), s.end())});
        auto& m = cm();
        // Without this the list of routes could depend on the proxy settings of the machine the
        // tests run on. A source that returns null stands for "no system proxy".
        m.set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
        m.set_connection_test_succeeded_cb([this] { ev.seen.push_back("test_succeeded"); });
        m.set_licensed_connection_established_cb([this] { ev.seen.push_back("established"); });
        m.set_sessiond_connection_authentificated_cb([this] { ev.seen.push_back("authentificated"); });
        m.set_sessiond_reconnect_done_cb([this] { ev.seen.push_back("reconnect_done"); });
        m.set_can_not_connect_cb([this](ds::can_not_connect_type::type r, const std::wstring& report) {
            ++ev.can_not_connect;
            ev.reason = r;
            ev.report = report;
        });
        m.reset_all();
        m.set_active(true);
        // The manager learns the session server's port from the broker's answer. This entry is the
        // one that tests redirect to a relay or to a peer of their own.
        answer.port[2] = session.port();
        answer.session_id = 4711;
        answer.token = 0x0BADCAFE;
        answer.flags = 3;
        answer.max_viewers = 25;
        const auto k = test_keys();
        answer.session_pw = k.server;
        answer.client_pw = k.client;
    }

    // The callbacks go first, since they capture this fixture and the manager lives on. A link
    // that is still quitting then gets up to 2 s of steps with their failures swallowed, because a
    // failure during clean-up says nothing about the test. The peers are stopped last, so that the
    // quit can still be answered.
    void TearDown() override {
        auto& m = cm();
        // the slots outlive this fixture
        m.set_connection_test_succeeded_cb([] {});
        m.set_licensed_connection_established_cb([] {});
        m.set_sessiond_connection_authentificated_cb([] {});
        m.set_sessiond_reconnect_done_cb([] {});
        m.set_can_not_connect_cb([](ds::can_not_connect_type::type, const std::wstring&) {});
        m.set_active(false);
        m.reset_all();
        // a former link still quitting gets its last steps
        pump([&] { return !m.has_last_session_link(); }, 2000ms, false);
        m.reset_all();
        m.set_active(false);
        broker.stop();
        session.stop();
        broker.join(2000ms);
        session.join(2000ms);
    }

    static ds::connection& cm() { return ds::connection::instance(); }

    // a new login attempt against peers of a table case's own
    void restart_with(peer::broker_peer& b, peer::session_peer* s = nullptr) {
        // Call this before a script is made from `answer`: the port set here has to be in the
        // answer the broker sends. The address has to be set before reset_all for the new attempt
        // to go to the new broker. Without a session peer the port stays as it was.
        ds::config::instance().set_broker_address(ds::server_address("127.0.0.1", b.port()));
        if (s) answer.port[2] = s->port();
        cm().reset_all();
        cm().set_active(true);
        // The count, reason and report of the failure callback stay as they are. A test that runs
        // several failing attempts has to clear the count itself.
        ev.seen.clear();
    }

    // Steps the manager until `done` or the timeout; failures of a step are the test's to see.
    bool pump(const std::function<bool()>& done, milliseconds timeout = 8000ms, bool raise = true) {
        // `done` is asked after a step, so at least one step runs even when the condition already
        // holds. The deadline follows the real clock, not the one that advance_clock moves.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (raise) cm().process(false);
            else {
                // For clean-up: stepping goes on after a failed step, whatever it threw, so that a
                // quitting link still gets its remaining steps.
                try {
                    cm().process(false);
                } catch (...) {
                }
            }
            if (done()) return true;
            // A short pause leaves the processor to the peers, whose scripts run beside this loop,
            // and still gives the manager several hundred steps a second.
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The type and text of what a step raised before `timeout`, or "" when nothing did.
    std::string failure_of(const std::function<bool()>& done = [] { return false; }, milliseconds timeout = 8000ms) {
        // The result of pump is dropped, so a timeout gives "" just like success. A test that
        // depends on the condition has to check it afterwards, as many here do with an ASSERT on
        // the same condition. With the default condition it steps until something is raised or the
        // time is over, which serves both to wait for a failure and to show that none comes.
        try {
            pump(done, timeout);
        } catch (const ds::proto::protocol_exception& e) {
            // The prefix sets a refusal by a server or of a certificate apart from a plain failure
            // of the link or the program. typeid on the caught reference names the thrown type,
            // not the base named in the catch, and that is what lets the tests tell the refusals
            // apart.
            return std::string("refusal:") + typeid(e).name() + ":" + narrow(e.message);
        } catch (const ds::exception& e) {
            return std::string(typeid(e).name()) + ":" + narrow(e.message);
        }
        return "";
    }

    // The user name comes back in the host test, in the login the session server parses and in the
    // prefix of the forwarded log line "(7 host Hanna)". Change it there too.
    void login_host() {
        cm().set_client_type(ds::client_type::host);
        cm().set_password(L"geheim");
        cm().set_user_name(L"Hanna");
    }
    // The default is the id that SetUp puts into the broker's answer, so the session asked for and
    // the session granted are the same.
    void login_guest(std::uint32_t session_id = 4711) {
        cm().set_client_type(ds::client_type::guest);
        cm().set_session_id(session_id);
        cm().set_password(L"pw");
        cm().set_user_name(L"Gustav");
    }

    // Empty when neither script has noted a fault, which is how the host test uses it as a check.
    // Elsewhere it is the text printed beside a failed assertion, to show the peer's side.
    std::string peers() { return broker.report() + session.report(); }

    events ev;
    // Several scripts read this by reference when the client's request arrives, so a test should
    // finish changing it before it starts the login.
    peer::broker_answer answer;
    // The peers are declared after ev and answer and so are destroyed before them, which matters
    // because scripts may hold references to both.
    peer::broker_peer broker{peer::peer_options{broker_identity()}};
    peer::session_peer session{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
};

using zv_test::admits_host;

// A broker that admits the host on the link from the proxy. The direct route connects first (the
// proxy's connection to the broker can only follow the CONNECT): it is kept waiting.
std::function<void(peer::broker_peer&)> admits_host_through_the_proxy(const peer::broker_answer& answer, milliseconds open) {
    // The answer is captured by value, so the returned script does not depend on the argument
    // living on. Both links stay in local variables until the script ends: the direct one is thus
    // held open without an answer, neither failing nor winning, while the proxied one is served.
    return [answer, open](peer::broker_peer& b) {
        auto direct = b.accept();
        auto proxied = b.accept();
        proxied.serve_hello();
        proxied.expect_broker(peer::broker_id::host_connect);
        proxied.send_broker(peer::broker_id::host_answer, peer::host_answer(answer));
        proxied.wait_closed(open);
    };
}

// A session server that admits the host and resets its link once `go` is set (10 s at the
// latest), then takes it back and answers its quit.
std::function<void(peer::session_peer&)> resets_once_when(const std::atomic<bool>& go) {
    // The flag is captured by reference and has to outlive the script. The first link lives in a
    // block of its own, so it is gone before the second is accepted and nothing can be read from
    // the wrong one.
    return [&go](peer::session_peer& s) {
        {
            auto l = s.accept();
            l.serve_login(7);
            l.expect_packet(peer::ss::users); // allow web guests
            // The limit keeps the script from hanging for ever when the test fails before it sets
            // the flag.
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!go && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
            l.reset();
        }
        // The second login is served with the same user id, as for a client that comes back. The
        // long wait for the quit leaves the test time for its own checks on the restored link.
        auto l = s.accept(8000ms);
        l.serve_login(7);
        l.expect_packet(peer::ss::quit, 15000ms);
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        l.wait_closed();
    };
}

// Builds the same beginning that failure_of gives for a protocol exception, without its message.
// Compare it with the start of the result, or add ":" and the message. Both sides use typeid
// because the form of the name differs between compilers.
template <class E> std::string refusal_name() { return std::string("refusal:") + typeid(E).name(); }

// ---- admission ----

TEST_F(Connection, HostIsAdmittedKeepsAliveAndQuitsInOrder) {
    login_host();
    {
        log_capture log;
        cm().log_to_license_server(L"before any route"); // nothing to send it on: only a warning
        EXPECT_NE(log.take().find("log_to_license_server failed (ptr is 0). Reconnect done?)"), std::string::npos);
    }
    // Neither a system proxy nor one in the settings is set here, so the direct route is the only
    // candidate.
    EXPECT_EQ(cm().candidate_names(), (std::vector<std::wstring>{L"LC 1"}));

    peer::host_connect_request request;
    std::wstring log_line;
    peer::login login;
    // Atomic because the session server's script counts while the test reads. The wait for
    // keepalives below depends on seeing the new values.
    std::atomic<std::uint32_t> keepalives{0};
    bool allowed_web_guests = false;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        request = peer::parse_host_connect(l.expect_broker(peer::broker_id::host_connect));
        l.send_broker(peer::broker_id::host_answer, peer::host_answer(answer));
        log_line = peer::parse_log_line(l.expect_broker(peer::broker_id::log_line));
        // The broker link stays open after the login, since the session's log lines travel over
        // it. The script ends when the client closes it.
        l.wait_closed(10000ms);
    });
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        login = l.serve_login(7);
        const auto p = l.expect_packet(peer::ss::users);
        allowed_web_guests = p.server == bytes{3, 1};
        // With an empty list no packet type is passed over, so the keepalives reach the loop below
        // and can be counted. It also makes an unexpected type show up as a fault.
        l.ignore_types({});
        for (;;) {
            const auto q = l.next_packet(15000ms);
            if (q.head.type == peer::ss::quit) break;
            if (q.head.type != peer::ss::keepalive) l.fail("unexpected type " + std::to_string(q.head.type));
            ++keepalives;
        }
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        l.wait_closed();
    });

    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "") << peers();
    // The exact list checks the order and that nothing was reported twice: first a route works,
    // then the broker has admitted the host, then the session server has.
    EXPECT_EQ(ev.seen, (std::vector<std::string>{"test_succeeded", "established", "authentificated"}));
    EXPECT_EQ(request.version, 5u);
    EXPECT_EQ(request.password, L"geheim");
    // These values went from SetUp's answer through the broker's packet into the manager; the user
    // id is the 7 that the session server's script gives out.
    EXPECT_EQ(cm().get_session_id(), 4711u);
    EXPECT_EQ(cm().get_flags(), 3u);
    EXPECT_EQ(cm().get_max_viewers(), 25u);
    EXPECT_EQ(cm().get_own_user_id(), 7u);
    EXPECT_EQ(cm().get_broker_route_name(), L"LC 1");
    EXPECT_TRUE(cm().candidate_names().empty()); // the routes are gone once one got through

    {
        // the session log's lines reach the broker through the manager
        struct folder {
            // The manager's log takes a plain function for the folder, so this is a static member
            // of a local struct.
            static std::wstring temp() {
                const std::string t = std::filesystem::temp_directory_path().string();
                return std::wstring(t.begin(), t.end());
            }
        };
        ds::set_log_folder_function(&folder::temp);
        std::wstring path;
        {
            // The log file gets a block of its own so that it is closed before it is removed; an
            // open file could not be deleted on Windows. The path is copied out while the object
            // still exists.
            ds::log_file session_log;
            session_log.write(L"Sitzung begonnen");
            path = session_log.path();
        }
        ds::set_log_folder_function(nullptr);
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(path), ignored);
    }
    // the keepalive thread keeps the link alive while the GUI thread does nothing
    const auto idle_from = std::chrono::steady_clock::now();
    // From here to the end of the wait nothing calls process, so whatever arrives was sent by the
    // keepalive thread.
    const std::uint32_t before = keepalives;
    while (keepalives < before + 2 && std::chrono::steady_clock::now() < idle_from + 15s) std::this_thread::sleep_for(10ms);
    // Two more keepalives are awaited. The first may come right after the count was read, but the
    // second then follows about a second later, so two within less than 800 ms would mean that
    // they are not paced. The gap between 800 ms and one second is slack for a late thread.
    const auto idle_for = std::chrono::steady_clock::now() - idle_from;
    EXPECT_GE(keepalives, before + 2) << "no keepalives while the GUI thread is idle";
    EXPECT_GE(idle_for, 800ms) << "keepalives come about once a second, not at once";
    ASSERT_EQ(failure_of([&] { return !log_line.empty(); }, 3000ms), "");
    // The manager puts the own user id, the kind of client and the user name before the line it
    // was given.
    EXPECT_EQ(log_line, L"(7 host Hanna) Sitzung begonnen");

    // The session link is not closed at once. It becomes the former link, sends its quit and is
    // stepped by process until the server has replied, which is why the manager is pumped again
    // although it is inactive.
    cm().reset_keep_login();
    cm().set_active(false); // the former link still quits
    EXPECT_TRUE(cm().has_last_session_link());
    EXPECT_EQ(cm().get_client_type(), ds::client_type::host);
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    EXPECT_FALSE(cm().has_last_session_link());
    // Joined before the values below are read, because the server's script writes them. After the
    // join no other thread can touch them.
    ASSERT_TRUE(session.join()) << session.report();
    EXPECT_EQ(peers(), "");
    EXPECT_EQ(login.token, 0x0BADCAFEu);
    EXPECT_FALSE(login.reconnected);
    EXPECT_EQ(login.request.client_type, 0);
    EXPECT_EQ(login.request.session_id, 4711u);
    EXPECT_EQ(login.request.user_name, L"Hanna");
    EXPECT_TRUE(allowed_web_guests);
}

TEST_F(Connection, GuestLogoInChunksIsMadeOnceAfterTheLastPacket) {
    const bytes logo = compress(bmp_file(21, 9));
    answer.title = L"Titel";
    answer.text = L"Danke";
    answer.link = L"https://example.test/";
    answer.mail = L"info@example.test";
    peer::guest_connect_request request;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        request = peer::parse_guest_connect(l.expect_broker(peer::broker_id::guest_connect));
        l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
        // The chunk size is a third rounded up, so three packets are enough: 100 bytes would go as
        // 34, 34 and 32. Rounding down could leave a rest for a fourth.
        l.send_logo(logo, (logo.size() + 2) / 3); // three packets with bodies, then the empty one
        l.wait_closed(10000ms);
    });
    login_guest();
    ASSERT_EQ(failure_of([&] { return cm().is_logo_received(); }), "") << peers();
    // The session server has no script in this test, so the list ends with the broker's admission.
    // The logo comes over the broker link and does not need the session.
    EXPECT_EQ(ev.seen, (std::vector<std::string>{"test_succeeded", "established"}));
    EXPECT_EQ(request.session_id, 4711u);
    EXPECT_EQ(request.password, L"pw");
    EXPECT_EQ(request.last, 0);
    const auto bmp = cm().get_logo();
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width(), 21);
    EXPECT_EQ(bmp->height(), 9);
    const auto texts = cm().get_customization_texts();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->title, L"Titel");
    EXPECT_EQ(texts->mail, L"info@example.test");
    // the logo and the texts survive a reset that keeps the login
    cm().reset_keep_login();
    // Compares the pointers and not the pictures: the same object is still there, so it was
    // neither dropped nor made a second time.
    EXPECT_EQ(cm().get_logo(), bmp);
    EXPECT_EQ(cm().get_session_id(), 4711u);
}

TEST_F(Connection, LogosThatCannotBeMadeLeaveNoLogoAndTheExchangeGoesOn) {
    // Data of one repeated value packs about a thousand to one, so some 40 KB on the wire would
    // unpack to 41,943,040 bytes.
    bytes bomb = compress(bytes(40u << 20, 0)); // 40 MiB of zeros
    bytes truncated = compress(bmp_file(8, 8));
    // Half a stream begins correctly and then runs out, so the fault shows up during unpacking and
    // not at the header.
    truncated.resize(truncated.size() / 2);
    bytes not_bmp = compress(bytes(100, 'x'));
    // The cases stop at different points: nothing to unpack, no valid header, too much output, an
    // early end, and a clean unpacking to bytes that are no bitmap. For "not zlib" the low four
    // bits of the first byte 0x55 are 5, where a zlib stream has 8.
    const struct {
        const char* name;
        bytes data;
    } cases[] = {{"empty", {}}, {"not zlib", bytes(300, 0x55)}, {"zlib bomb", bomb}, {"truncated", truncated}, {"not a BMP", not_bmp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        restart_with(b2);
        b2.start([&](peer::broker_peer& b) {
            auto l = b.accept();
            l.serve_hello();
            l.expect_broker(peer::broker_id::guest_connect);
            l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
            l.send_logo(c.data, 4000);
            l.wait_closed(10000ms);
        });
        login_guest();
        // "Received" means that the transfer is over, not that there is a picture. It becomes true
        // for broken data too, and the null logo below is how the failure shows.
        ASSERT_EQ(failure_of([&] { return cm().is_logo_received(); }), "") << b2.report();
        EXPECT_FALSE(cm().get_logo());
        EXPECT_EQ(ev.seen, (std::vector<std::string>{"test_succeeded", "established"}));
        // The reset lets go of the broker link, which is what the script waits for. Joining first
        // would make it wait out its limit.
        cm().reset_all();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
}

// ---- refusals ----

struct broker_refusal {
    bool host;
    // The number the broker answers with in place of an admission. Its meaning depends on `host`.
    std::uint8_t answer;
    std::string expected; // type (and text) of the failure
};

TEST_F(Connection, EveryBrokerRefusalRaisesItsOwnFailure) {
    // Hosts and guests have separate tables: 4 tells a host that its version is too low but tells
    // a guest that the password is wrong. The last case of each kind uses a number without a
    // meaning, which has to raise a plain exception and not one of the refusals.
    const broker_refusal cases[] = {
        {true, 3, refusal_name<ds::proto::no_session_server_available>()},
        {true, 4, refusal_name<ds::proto::version_too_low>()},
        {true, 9, std::string(typeid(ds::exception).name()) + ":Invalid license host answer!"},
        {false, 1, refusal_name<ds::proto::session_unavailable>()},
        {false, 2, refusal_name<ds::proto::session_full>()},
        {false, 3, refusal_name<ds::proto::no_session_server_available>()},
        {false, 4, refusal_name<ds::proto::wrong_password>()},
        {false, 5, refusal_name<ds::proto::no_brute_force>()},
        {false, 6, refusal_name<ds::proto::version_too_low>()},
        {false, 7, std::string(typeid(ds::exception).name()) + ":Invalid license host answer!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host ? "host " : "guest ") + std::to_string(c.answer));
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        restart_with(b2);
        b2.start([&](peer::broker_peer& b) {
            auto l = b.accept();
            l.serve_hello();
            l.expect_broker(c.host ? peer::broker_id::host_connect : peer::broker_id::guest_connect);
            l.send_broker(c.host ? peer::broker_id::host_answer : peer::broker_id::guest_answer, peer::refusal(c.answer));
            l.wait_closed(10000ms);
        });
        if (c.host) login_host();
        else login_guest();
        const std::string failure = failure_of();
        // A refusal also carries its message after the type, and the expected text may stop at the
        // type. The result is therefore cut to the expected length before the comparison.
        EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected);
        EXPECT_FALSE(cm().is_broker_link_ready());
        cm().reset_all();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
}

// Here the broker admits the host, so the failure has to come from the second link. The case with
// the unknown number also checks that the number appears in the message.
TEST_F(Connection, EverySessionServerRefusalRaisesItsOwnFailure) {
    const struct {
        std::uint8_t answer;
        std::string expected;
    } cases[] = {
        {2, refusal_name<ds::proto::session_closed>()},
        {3, refusal_name<ds::proto::session_full>()},
        {7, refusal_name<ds::proto::headless_client_not_allowed>()},
        {9, std::string(typeid(ds::exception).name()) +
                ":Connecting to session server failed. An invalid guest answer was given! The error code was 9!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.answer));
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        peer::session_peer s2{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
        restart_with(b2, &s2);
        // The script is made after restart_with, when the answer already carries the port of this
        // case's session server.
        b2.start(admits_host(answer));
        s2.start([&](peer::session_peer& s) {
            auto l = s.accept();
            l.serve_login(0, c.answer);
            l.wait_closed(10000ms);
        });
        login_host();
        const std::string failure = failure_of();
        EXPECT_EQ(failure.substr(0, c.expected.size()), c.expected);
        EXPECT_FALSE(cm().is_session_link_up());
        cm().reset_all();
        EXPECT_TRUE(s2.join()) << s2.report();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
}

// ---- certificates ----

TEST_F(Connection, WrongBrokerPinIsRefusedBeforeTheHelloLeaves) {
    // 20 bytes is the length of a SHA-1 fingerprint, so the pin is well formed and fails on its
    // value. The reset afterwards starts an attempt that uses it.
    ds::config::instance().set_broker_fingerprint(std::vector<unsigned char>(20, 0xAB));
    cm().reset_all();
    cm().set_active(true);
    std::optional<peer::broker_packet> first;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        // Gives an empty result when no packet arrives in 3 s. That is the point of the test: the
        // certificate has to be judged before the client says anything.
        first = l.try_broker(3000ms);
    });
    login_host();
    EXPECT_EQ(failure_of(), refusal_name<ds::proto::invalid_certificate>() + ":" +
                                narrow(ds::proto::invalid_certificate().message));
    // Stepping goes on for 300 ms after the failure. A manager that kept the refused link would
    // raise the same exception at the next step.
    EXPECT_EQ(failure_of([] { return false; }, 300ms), "") << "raised again";
    cm().reset_all();
    ASSERT_TRUE(broker.join()) << broker.report();
    EXPECT_FALSE(first) << "the client sent a packet to a broker whose certificate it refused";
}

TEST_F(Connection, SessionServerPinIsCheckedWhenSet) {
    // A list of one SHA-256 sized pin that does not fit the test server. The broker's pin from
    // SetUp stays valid, so the login gets as far as the session server.
    ds::config::instance().set_session_server_fingerprints({std::vector<unsigned char>(32, 0x01)});
    broker.start(admits_host(answer));
    std::optional<std::uint32_t> token;
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        const bytes t = l.expect_raw(4, 3000ms); // nothing comes: the token would be the first byte
        // Just a mark that bytes came; the value is not the token itself. Reading it after the
        // join below keeps the two threads apart.
        if (!t.empty()) token = 1;
    });
    login_host();
    EXPECT_EQ(failure_of().substr(0, refusal_name<ds::proto::invalid_certificate>().size()),
              refusal_name<ds::proto::invalid_certificate>());
    cm().reset_all();
    session.join();
    EXPECT_FALSE(token);
}

// ---- reconnect ----

// The link breaks under a running session: the server resets it between packets, or a relay
// cuts it while a 32 KiB packet is half through (its first TLS record delivered). Either way the
// session comes back by itself, and the application reads each whole message once.
TEST_F(Connection, CutSessionReconnectsWithoutLosingOrRepeatingMessages) {
    for (const bool mid_packet : {false, true}) {
        SCOPED_TRACE(mid_packet ? "cut by a relay in the middle of a packet" : "reset by the server");
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        peer::session_peer s2{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
        // Made in both cases but in the path only for the cut in mid-packet. In the other case the
        // client goes straight to the server and the relay's count of cuts stays 0.
        peer::relay relay(s2.port());
        restart_with(b2, &s2);
        // Has to come after restart_with, which writes the server's own port here, and before the
        // broker's script is made from the answer.
        if (mid_packet) answer.port[2] = relay.port();
        b2.start(admits_host(answer));
        // Tells the server that the application has read the first message. Cutting earlier would
        // leave open whether that message was still under way.
        std::atomic<bool> first_read{false};
        peer::login second;
        s2.start([&](peer::session_peer& s) {
            {
                auto l = s.accept();
                l.serve_login(7);
                l.expect_packet(peer::ss::users); // allow web guests
                l.send_packet(peer::ss::users, peer::user_joined(31, 0, L"Erste"));
                const auto until = std::chrono::steady_clock::now() + 5s;
                while (!first_read && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
                if (mid_packet) {
                    // A TLS record carries at most 16384 bytes, so the packet of 32000 needs two.
                    // After 17000 bytes the first record has passed and the second is incomplete,
                    // which leaves the client with half a packet that it must not hand on.
                    relay.cut_after(17000);
                    l.send_packet(peer::ss::image, bytes{1}, bytes(32000, 0x42));
                    // The server keeps its end open so that the break comes from the relay and not
                    // from the script leaving this block.
                    l.idle(2000ms);
                } else {
                    l.reset();
                }
            }
            auto l = s.accept(8000ms);
            second = l.serve_login(7);
            l.send_packet(peer::ss::users, peer::user_joined(32, 0, L"Zweite"));
            l.expect_packet(peer::ss::quit, 15000ms);
            l.send_packet(peer::ss::quit, peer::one_byte(0));
            l.wait_closed();
        });
        login_host();
        ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "") << b2.report() << s2.report();

        std::vector<std::uint32_t> joined;
        int others = 0;
        bool was_down = false;
        ASSERT_EQ(failure_of([&] {
                      // Noted at each step because the link may be up again by the time the
                      // condition is met. It proves that the second message came after a real
                      // break.
                      if (!cm().is_session_link_up()) was_down = true;
                      // Asked for anew at each step: after a reconnect the session has another
                      // link, and the stream is empty while there is none.
                      auto in = cm().get_crypto_istream();
                      while (in && (*in)->receive_packet()) {
                          if ((*in)->packet_type() != peer::ss::users) {
                              ++others;
                              (*in)->skip_packet();
                              continue;
                          }
                          // The first byte tells the kind of user message and has to be taken off
                          // before read_user_joined reads the fields behind it. The scripts send
                          // just the one kind, so the value is not examined.
                          std::uint8_t sub = 0;
                          (*in)->read(&sub, 1);
                          ds::ps::user_joined u;
                          ds::ps::read_user_joined(**in, u);
                          joined.push_back(u.user_id);
                          first_read = true;
                      }
                      return joined.size() >= 2;
                  },
                             15000ms),
                  "")
            << s2.report();
        EXPECT_TRUE(was_down);
        EXPECT_EQ(joined, (std::vector<std::uint32_t>{31, 32}));
        EXPECT_EQ(others, 0); // a half packet goes with its link
        EXPECT_EQ(relay.cuts(), mid_packet ? 1 : 0);
        // The admission callbacks ran for the first login alone. The second one is reported as a
        // reconnect, so a controller does not set up its session twice.
        EXPECT_EQ(ev.seen, (std::vector<std::string>{"test_succeeded", "established", "authentificated", "reconnect_done"}));
        cm().reset_all();
        EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
        ASSERT_TRUE(s2.join()) << s2.report();
        // The second login presents the same token and names the session and the user id given out
        // before, which is how the server can put the client back in its place.
        EXPECT_TRUE(second.reconnected);
        EXPECT_EQ(second.reconnect.client_type, 0);
        EXPECT_EQ(second.reconnect.session_id, 4711u);
        EXPECT_EQ(second.reconnect.own_user_id, 7u);
        EXPECT_EQ(second.token, 0x0BADCAFEu);
        cm().reset_all();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
}

TEST_F(Connection, ReconnectRefusedWhenDisabledOrInSwitchedView) {
    const struct {
        bool disabled;
        bool switched;
        const char* message;
    } cases[] = {{true, false, "Reconnect is disabled..."}, {false, true, "Reconnect is disabled in switched view mode..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        peer::session_peer s2{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
        restart_with(b2, &s2);
        b2.start(admits_host(answer));
        s2.start([&](peer::session_peer& s) {
            auto l = s.accept();
            l.serve_login(7);
            l.expect_packet(peer::ss::users);
            // Leaves the test time to change the setting after the link is up and before it
            // breaks. The setting is thus looked at when the link fails, not when it was made.
            l.idle(500ms);
            l.reset();
        });
        login_host();
        ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
        ds::config::instance().set_enable_reconnect(!c.disabled);
        cm().set_switched_view(c.switched);
        EXPECT_EQ(failure_of(), std::string(typeid(ds::socket_disconnect).name()) + ":" + c.message);
        // The configuration outlives this case, and the next one needs reconnects allowed to reach
        // its own message.
        ds::config::instance().set_enable_reconnect(true);
        cm().reset_all();
        EXPECT_TRUE(s2.join()) << s2.report();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
}

TEST_F(Connection, FailureOnTheKeepaliveThreadReachesTheGuiThreadOnce) {
    std::atomic<bool> cut{false};
    broker.start(admits_host(answer));
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.serve_login(7);
        l.expect_packet(peer::ss::users);
        // only once the test has switched reconnects off
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!cut && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        l.reset();
    });
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
    // Switched off before the cut is released. The other way round the keepalive thread could meet
    // the break while reconnects are still allowed and start one.
    ds::config::instance().set_enable_reconnect(false);
    cut = true;
    // only the keepalive thread steps the link now; it meets the cut
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (!cm().keepalive_failure_pending() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(cm().keepalive_failure_pending()) << session.report();
    std::string failure;
    // One single step, not a pump: the failure that the other thread left behind has to come out
    // at the first call on this thread. The check after it shows that it was then taken away and
    // is not raised again.
    try {
        cm().process(false);
    } catch (const ds::socket_disconnect& e) {
        failure = narrow(e.message);
    }
    EXPECT_EQ(failure, "Reconnect is disabled...");
    EXPECT_EQ(failure_of([] { return false; }, 300ms), "") << "raised again";
    ds::config::instance().set_enable_reconnect(true);
}

TEST_F(Connection, LinkThatNeverGetsReadyFailsOnlyWhenTheWindowEnds) {
    std::atomic<bool> cut{false};
    broker.start(admits_host(answer));
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.expect_token();
        l.reset(); // before the hello is answered
        cut = true;
    });
    login_host();
    // the window starts with the session link's first step: only move the clock after that
    EXPECT_EQ(failure_of([&] { return cut.load(); }, 8000ms), "");
    // The wait above gives "" on a timeout as well, so this confirms that the server really has
    // seen the token and broken the link.
    ASSERT_TRUE(cut);
    // Within the window a broken link counts as something to try again, so half a second of steps
    // must raise nothing.
    EXPECT_EQ(failure_of([] { return false; }, 500ms), "");
    // One second more than the 30 s in which a session link has to get ready. The next failed step
    // is then final and its own exception comes through.
    advance_clock(31000);
    const std::string failure = failure_of([] { return false; }, 2000ms);
    EXPECT_EQ(failure.substr(0, std::string(typeid(ds::socket_disconnect).name()).size()), typeid(ds::socket_disconnect).name())
        << failure;
}

TEST_F(Connection, SilentSessionServerFailsWhenTheWindowEnds) {
    std::atomic<bool> connected{false};
    broker.start(admits_host(answer));
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.expect_token();
        connected = true;
        // Longer than the 2 s in which the failure is awaited below, so the failure comes from the
        // window and not from the server closing.
        l.idle(8000ms); // takes the connection, never answers the hello
    });
    login_host();
    EXPECT_EQ(failure_of([&] { return connected.load(); }, 8000ms), "");
    ASSERT_TRUE(connected);
    advance_clock(31000);
    // Nothing went wrong on the socket here, so there is no failure of the link to pass on and the
    // manager words its own.
    EXPECT_EQ(failure_of([] { return false; }, 2000ms),
              std::string(typeid(ds::socket_disconnect).name()) + ":The session server did not answer within 30 seconds");
}

// A quitting link takes the first packet it gets as the end. Without this rule a server that still
// has image data under way would keep the former link open.
TEST_F(Connection, QuittingLinkClosesOnTheFirstPacketEvenWhenItIsNoQuitReply) {
    broker.start(admits_host(answer));
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.serve_login(7);
        l.expect_packet(peer::ss::users);
        l.expect_packet(peer::ss::quit);
        l.send_packet(peer::ss::image, bytes{1, 0, 0, 0, 1}, bytes(100, 7)); // an image part still under way
        l.wait_closed();
    });
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
    cm().reset_all();
    cm().set_active(false);
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    EXPECT_FALSE(cm().has_last_session_link());
    EXPECT_TRUE(session.join()) << session.report();
}

// ---- routes and the attempt window ----

TEST_F(Connection, OnlyTheRoutesThatExistAreTriedAndReported) {
    // Opening a listener and letting it go gives a port that was free a moment ago, so connecting
    // to it is refused at once and does not hang.
    std::uint16_t dead = 0;
    {
        peer::listener gone; // a port nobody listens on any more
        dead = gone.port();
    }
    ds::config::instance().set_broker_address(ds::server_address("127.0.0.1", dead));
    cm().reset_all();
    cm().set_active(true);
    login_host();
    // no proxy anywhere: the direct route is the only one, and its failure is reported at once
    EXPECT_EQ(cm().candidate_names(), (std::vector<std::wstring>{L"LC 1"}));
    // When no route gets through, the controllers hear of it through the callback. Nothing is
    // thrown, so failure_of gives "" and the condition ends the wait.
    EXPECT_EQ(failure_of([&] { return ev.can_not_connect > 0; }), "");
    EXPECT_EQ(ev.reason, ds::can_not_connect_type::no_proxy_auth);
    const std::string report = narrow(ev.report);
    // The report has one numbered section for each route tried. A second number, a proxy line or
    // the timeout sentence would mean that a route was invented or that a refused connect was
    // taken for a hang.
    EXPECT_NE(report.find("VERSUCH 1\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("VERSUCH 2"), std::string::npos) << report;
    EXPECT_EQ(report.find("Proxyserver :"), std::string::npos) << report;
    EXPECT_EQ(report.find("Der Timeout ist abgelaufen"), std::string::npos) << report;
    EXPECT_NE(report.find("Fehler: Connect-Befehl ist gescheitert (socket_BIO_cant_connect)"), std::string::npos) << report;
    EXPECT_NE(report.find("Es wird kein Proxyserver verwendet."), std::string::npos) << report;
    // again on every step, until a controller resets
    const int calls = ev.can_not_connect;
    cm().process(false);
    EXPECT_EQ(ev.can_not_connect, calls + 1);
}

TEST_F(Connection, ARouteThatHangsEndsWithTheWindow) {
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.idle(3000ms); // says nothing
    });
    login_host();
    EXPECT_EQ(failure_of([] { return false; }, 500ms), "");
    // Silence is no failure as long as the window is open, so the callback must not have run yet.
    EXPECT_EQ(ev.can_not_connect, 0);
    // Carries the clock past the window for finding a route. The report then has to give the
    // timeout as the cause, in contrast to the refused port of the test before.
    advance_clock(12500);
    EXPECT_EQ(failure_of([&] { return ev.can_not_connect > 0; }), "");
    const std::string report = narrow(ev.report);
    EXPECT_NE(report.find("VERSUCH 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Der Timeout ist abgelaufen"), std::string::npos) << report;
}

TEST_F(Connection, CancelEndsTheAttemptWithTheUsersReason) {
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.idle(3000ms); // says nothing
    });
    login_host();
    EXPECT_EQ(failure_of([] { return false; }, 300ms), "");
    // Only leaves the wish to stop; the report comes with a later step, through the same callback
    // as for other failed attempts.
    cm().cancel();
    EXPECT_EQ(failure_of([&] { return ev.can_not_connect > 0; }), "");
    const std::string report = narrow(ev.report);
    std::size_t n = 0;
    for (std::size_t at = 0; (at = report.find("Verbindungsaufbau wurde durch Anwender abgebrochen\n", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 1u) << report; // one per route: the direct one only, no proxy is set
}

TEST_F(Connection, RoutesFollowTheSystemProxyAndTheSettings) {
    auto& c = ds::config::instance();
    // The configuration is shared by the tests, so the proxy found at the start is put back at the
    // end.
    const ds::proxy_config saved = c.get_proxy();
    ds::proxy_config p;
    p.host = "127.0.0.1";
    p.port = 3128;
    p.credentials = {L"anna", L"geheim"};
    c.set_proxy(p);
    // "LC 1" is the direct route, "LC 2" the system's proxy and "LC 3" the one from the settings.
    // An empty host counts as no system proxy. When both proxies are the same in host, port, user
    // and password, one route is enough and "LC 3" is left out; a different password alone makes
    // them two.
    const struct {
        const char* name;
        std::shared_ptr<ds::proxy_settings> system;
        std::vector<std::wstring> routes;
    } cases[] = {
        {"no system proxy", nullptr, {L"LC 1", L"LC 3"}},
        {"a system proxy without a host", std::make_shared<ds::proxy_settings>(ds::proxy_settings{"", 0, L"", L""}),
         {L"LC 1", L"LC 3"}},
        {"system proxy equal to the settings'", std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", 3128, L"anna", L"geheim"}),
         {L"LC 1", L"LC 2"}},
        {"another password", std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", 3128, L"anna", L"anders"}),
         {L"LC 1", L"LC 2", L"LC 3"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A copy that the callback can own: the manager keeps the source beyond this round of the
        // loop.
        auto system = k.system;
        cm().set_system_proxy_source([system] { return system; });
        cm().reset_all();
        EXPECT_EQ(cm().candidate_names(), k.routes);
    }
    // no proxy in the settings either: only the direct route
    c.set_proxy(ds::proxy_config{});
    cm().set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
    cm().reset_all();
    EXPECT_EQ(cm().candidate_names(), (std::vector<std::wstring>{L"LC 1"}));
    c.set_proxy(saved);
}

#ifndef _WIN32
// The proxy routes for real: the tunnel through Debian's proxies, TLS to the peers behind them.
TEST_F(Connection, ProxyRoutesCarryTheWholeSessionThroughBasic) {
    zv_test::proxy_peer proxy("tinyproxy-basic");
    // A port of 0 is how the helper says that the proxy program did not come up. Going on would
    // give misleading failures of the routes.
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    const auto through = std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", proxy.port(), L"zvuser", L"zv-secret"});
    auto& c = ds::config::instance();
    for (const bool system : {true, false}) {
        SCOPED_TRACE(system ? "the system's proxy" : "the settings' proxy");
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        peer::session_peer s2{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
        ds::proxy_config p;
        // The proxy is offered from one place at a time. The name of the route that got through
        // then proves where the manager took it from.
        if (!system) p.host = through->host, p.port = through->port, p.credentials = {through->user, through->password};
        c.set_proxy(p);
        cm().set_system_proxy_source([system, through] { return system ? through : nullptr; });
        restart_with(b2, &s2);
        // The direct route would otherwise win, since the broker is reachable without the proxy as
        // well.
        b2.start(admits_host_through_the_proxy(answer, 10000ms));
        s2.start([&](peer::session_peer& s) {
            auto l = s.accept();
            l.serve_login(5);
            l.expect_packet(peer::ss::users);
            l.expect_packet(peer::ss::quit, 10000ms);
            l.send_packet(peer::ss::quit, peer::one_byte(0));
            l.wait_closed();
        });
        login_host();
        ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }, 15000ms), "") << b2.report() << s2.report();
        EXPECT_EQ(cm().get_own_user_id(), 5u);
        EXPECT_EQ(cm().get_broker_route_name(), system ? L"LC 2" : L"LC 3");
        cm().reset_all();
        cm().set_active(false);
        EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
        EXPECT_TRUE(s2.join()) << s2.report();
        cm().reset_all();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
    // Clears what the loop left in the shared configuration and in the manager, where the next
    // test would find an additional route.
    c.set_proxy(ds::proxy_config());
    cm().set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
}

TEST_F(Connection, ProxyThatAsksForCredentialsExplainsTheFailedAttempt) {
    // Each proxy demands a different kind of login, and the reason given to the controller has to
    // name that kind. The direct route fails too but must not determine the reason, since the
    // proxy's demand is what a user can act on.
    const struct {
        const char* kind;
        const wchar_t* password;
        ds::can_not_connect_type::type reason;
        const char* report;
    } cases[] = {
        {"tinyproxy-basic", L"falsch", ds::can_not_connect_type::proxy_basic, "Details: Basic Authentifizierung fehlgeschlagen"},
        // NTLM has no implementation outside Windows: the route fails at its first step
        {"squid-both", L"zv-secret", ds::can_not_connect_type::proxy_ntlm, "Ein Proxy-Fehler ist aufgetreten! Details: "},
        {"squid-digest", L"zv-secret", ds::can_not_connect_type::proxy_digest, "Details: Server fordert Digest Authentifizierung!"},
    };
    std::uint16_t dead = 0;
    {
        peer::listener gone;
        dead = gone.port();
    }
    for (const auto& k : cases) {
        SCOPED_TRACE(k.kind);
        zv_test::proxy_peer proxy(k.kind);
        ASSERT_NE(proxy.port(), 0) << k.kind << " did not start";
        ds::config::instance().set_broker_address(ds::server_address("127.0.0.1", dead));
        const auto via = std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", proxy.port(), L"zvuser", k.password});
        cm().set_system_proxy_source([via] { return via; });
        cm().reset_all();
        cm().set_active(true);
        // These cases do not use restart_with. Without clearing the count the wait below would be
        // over at the first step, with the previous case's report.
        ev.can_not_connect = 0;
        login_host();
        // "LC 1" fails at once, "LC 2" on the proxy's demand; no proxy in the settings, no "LC 3"
        EXPECT_EQ(failure_of([&] { return ev.can_not_connect > 0; }), "");
        EXPECT_EQ(ev.reason, k.reason);
        const std::string report = narrow(ev.report);
        EXPECT_NE(report.find(k.report), std::string::npos) << report;
        EXPECT_NE(report.find("VERSUCH 2\n"), std::string::npos) << report;
        EXPECT_EQ(report.find("VERSUCH 3"), std::string::npos) << report;
        // The wrong password belongs to the first case, and there the check has weight: a failed
        // login at the proxy must not put the password into a text that is shown to users.
        EXPECT_EQ(report.find("falsch"), std::string::npos) << report;
        cm().reset_all();
    }
    cm().set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
}
#endif

// A controller that starts over from inside a callback: the step ends, nothing it used is gone
// (AddressSanitizer watches), and the next attempt starts clean.
TEST_F(Connection, ResetFromInsideACallbackEndsTheStepCleanly) {
    for (const int slot : {0, 1}) {
        SCOPED_TRACE(slot == 0 ? "connection_test_succeeded_cb" : "licensed_connection_established_cb");
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        restart_with(b2);
        b2.start(admits_host(answer));
        int resets = 0;
        // Does what a controller may do: throws everything away while the manager is still in the
        // middle of the step that called it. Counting shows whether the callback was run again for
        // the same attempt.
        const auto start_over = [&] {
            ++resets;
            cm().reset_all();
        };
        if (slot == 0) cm().set_connection_test_succeeded_cb(start_over);
        else cm().set_licensed_connection_established_cb(start_over);
        login_host();
        EXPECT_EQ(failure_of([&] { return resets > 0; }), "");
        EXPECT_EQ(resets, 1);
        EXPECT_FALSE(cm().has_broker_link());
        EXPECT_FALSE(cm().is_broker_link_ready());
        // The reset has put the list of routes back to its beginning, so a new attempt can start
        // without further preparation.
        EXPECT_EQ(cm().candidate_names(), (std::vector<std::wstring>{L"LC 1"}));
        EXPECT_EQ(failure_of([] { return false; }, 200ms), "");
        // The callbacks set above refer to the counter of this round. They have to be replaced
        // before the round ends, since the manager would otherwise keep references to a variable
        // that is gone.
        cm().set_connection_test_succeeded_cb([] {});
        cm().set_licensed_connection_established_cb([] {});
        cm().reset_all();
        b2.stop();
        b2.join(2000ms);
    }
}

TEST_F(Connection, WithoutSessionLinkThereAreNoSessionStreams) {
    // Both calls give an empty result when there is no session link, and callers have to test for
    // it before use. The keepalive thread runs all the same, also without a link to serve.
    EXPECT_FALSE(cm().get_locked_crypto_ostream());
    EXPECT_FALSE(cm().get_crypto_istream());
    EXPECT_TRUE(cm().keepalive_running());
    EXPECT_TRUE(ds::convert_bool_type(1));
    EXPECT_FALSE(ds::convert_bool_type(0));
    try {
        ds::convert_bool_type(2);
        ADD_FAILURE() << "2 converted";
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"Converting bool_type failed! Expected 0 or 1 but got 2!");
    }
}

// ---- faults of the links, each raised once and leaving a clean state ----

TEST_F(Connection, AnIdOutOfSequenceIsALinkFailureAndTheSessionReconnects) {
    session.start([&](peer::session_peer& s) {
        {
            auto l = s.accept();
            l.serve_login(7);
            l.expect_packet(peer::ss::users); // allow web guests
            // numbered 5 ahead: the packets before it were lost
            l.send_tampered(peer::ss::users, peer::user_joined(31, 0, L"Verloren"), {},
                            [](peer::header& h) { h.packet_id += 5; });
            // Numbered in the normal way and still not to be delivered: the link ends at the wrong
            // number, and what follows on it is given up with it.
            l.send_packet(peer::ss::users, peer::user_joined(33, 0, L"Auch verloren"));
            l.wait_closed(8000ms);
        }
        auto l = s.accept(8000ms);
        const auto again = l.serve_login(7);
        if (!again.reconnected) l.error("the second link was no reconnect");
        l.send_packet(peer::ss::users, peer::user_joined(32, 0, L"Zweite"));
        l.expect_packet(peer::ss::quit, 15000ms);
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        l.wait_closed();
    });
    broker.start(admits_host(answer));
    login_host();
    log_capture log;
    std::vector<std::uint32_t> joined;
    // The script sends user messages alone, so the loop reads them without looking at the type.
    // Taking the stream anew at each step carries it over to the second link.
    ASSERT_EQ(failure_of([&] {
                  auto in = cm().get_crypto_istream();
                  while (in && (*in)->receive_packet()) {
                      std::uint8_t sub = 0;
                      (*in)->read(&sub, 1);
                      ds::ps::user_joined u;
                      ds::ps::read_user_joined(**in, u);
                      joined.push_back(u.user_id);
                  }
                  return !joined.empty();
              },
                         15000ms),
              "")
        << session.report();
    const std::string text = log.take();
    EXPECT_EQ(joined, (std::vector<std::uint32_t>{32}));
    // On the first link the hello reply has the number 0 and the connection reply 1, so 2 is due
    // next; five ahead makes it 7.
    EXPECT_NE(text.find("Catched socket_disconnect ==> reconnecting (Reason was: icrypto: packet ids do not match! Expected 2 but got 7!)"),
              std::string::npos)
        << text;
    cm().reset_all();
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    EXPECT_TRUE(session.join()) << session.report();
}

TEST_F(Connection, PersistentIdMismatchEndsTheSessionOnceWhenTheWindowEnds) {
    std::atomic<int> links{0};
    session.start([&](peer::session_peer& s) {
        // Takes one link after another until none comes for 6 s, and spoils each in the same way,
        // so no reconnect can ever succeed for good.
        while (auto l = s.try_accept(6000ms)) {
            ++links;
            l->serve_login(7);
            l->send_tampered(peer::ss::users, peer::user_joined(31, 0, L"X"), {}, [](peer::header& h) { h.packet_id += 2; });
            l->wait_closed(8000ms);
        }
    });
    broker.start(admits_host(answer));
    login_host();
    // Takes in whatever has arrived without looking at it, so that the packet with the wrong
    // number is met on each new link.
    const auto read_all = [] {
        auto in = cm().get_crypto_istream();
        while (in && (*in)->receive_packet()) (*in)->ignore_rest();
    };
    ASSERT_EQ(failure_of([&] {
                  read_all();
                  // Three links mean that at least two mismatches were answered with a new attempt
                  // and none of them reached the caller while the window was open.
                  return links >= 3;
              },
                         15000ms),
              "")
        << session.report();
    ASSERT_GE(links, 3);
    advance_clock(31000);
    const std::string failure = failure_of([&] {
        read_all();
        return false;
    },
                                           4000ms);
    // hello reply 0, reconnect reply 1, connection reply 2, then 3 + 2
    EXPECT_EQ(failure, std::string(typeid(ds::socket_disconnect).name()) + ":icrypto: packet ids do not match! Expected 3 but got 5!");
    EXPECT_EQ(failure_of([] { return false; }, 300ms), "") << "raised again";
    EXPECT_FALSE(cm().is_session_link_up());
    cm().reset_all();
    // The script may still be waiting for another link, so it is stopped and its report is not
    // examined.
    session.stop();
}

TEST_F(Connection, ACutOnTheStepThatReachesReadyIsReconnected) {
    peer::login second;
    session.start([&](peer::session_peer& s) {
        {
            auto l = s.accept();
            l.serve_login(7); // the reply and the close arrive together
            // No packet of the client is awaited here, unlike in the other scripts. The client
            // therefore finds the login's reply and the end of the link in one step, just as it
            // becomes ready.
            l.close();
        }
        auto l = s.accept(8000ms);
        second = l.serve_login(7);
        l.expect_packet(peer::ss::quit, 15000ms);
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        l.wait_closed();
    });
    broker.start(admits_host(answer));
    login_host();
    const auto reconnected = [&] { return std::find(ev.seen.begin(), ev.seen.end(), "reconnect_done") != ev.seen.end(); };
    // The host's reconnect callback is the sign to wait for. The state of the link alone would not
    // do, since it may have been up for a moment before the break.
    ASSERT_EQ(failure_of(reconnected, 15000ms), "") << session.report();
    cm().reset_all();
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    ASSERT_TRUE(session.join()) << session.report();
    EXPECT_TRUE(second.reconnected);
}

// A loop that waits between its steps only for what the links announce, as the main loop does:
// their sockets (for writing too where a link asks), or the time a link names for its next step.
// The wait for one announcement runs out at `limit`: then the links announced nothing that came,
// unless a keepalive step took the link over meanwhile. Counts such waits into `missed`.
bool pump_on_announcements(const std::function<bool()>& done, int& missed, milliseconds timeout = 20000ms,
                           milliseconds limit = 3000ms) {
    const auto sockets_of = [](const ds::connection::link_activity& a) {
        std::vector<ds::native_socket> v;
        for (const ds::socket_watch& w : a.sockets) v.push_back(w.socket);
        return v;
    };
    ds::connection& m = ds::connection::instance();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        m.process(false);
        if (done()) return true;
        const ds::connection::link_activity a = m.get_link_activity();
        // bytes still to read or to send go on at once, as in the main loop
        if (a.unread_input || a.unsent_output || a.next_step_ms == 0) continue;
        // The link may name a long time or none at all; the wait is cut to the limit. A step due
        // in 250 ms gives a wait of 250 ms, one due in a minute gives 3000 ms.
        const auto bound = static_cast<std::uint32_t>(std::min<std::uint64_t>(a.next_step_ms, limit.count()));
        // Filled anew in each round, because select overwrites the sets with what it found.
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        // select wants the highest descriptor plus one on POSIX systems; Winsock ignores the
        // argument.
        int top = 0;
        for (const ds::socket_watch& w : a.sockets) {
            FD_SET(ds::net::os(w.socket), &readable);
            // Winsock shows a refused connect in the exception set
            if (w.write) {
                FD_SET(ds::net::os(w.socket), &writable);
                FD_SET(ds::net::os(w.socket), &failed);
            }
            top = std::max(top, static_cast<int>(ds::net::os(w.socket)));
        }
        int r = 0;
        // Winsock's select fails when it is given no socket at all, so the time is slept away
        // here. r stays 0 as after a select that ran out.
        if (a.sockets.empty()) std::this_thread::sleep_for(milliseconds(bound));
        else {
            // Milliseconds split into seconds and microseconds: 2500 gives 2 and 500000.
            timeval t{static_cast<long>(bound / 1000), static_cast<long>(bound % 1000) * 1000};
            r = ::select(top + 1, &readable, &writable, &failed, &t);
        }
        // Counts a wait that lasted the full limit with nothing coming. A shorter one ended at the
        // time a link had named, which is itself an announcement. The sockets are compared with
        // the present ones, because a link replaced by the keepalive thread meanwhile would make
        // the old set meaningless.
        if (r == 0 && bound == limit.count() && sockets_of(m.get_link_activity()) == sockets_of(a)) ++missed;
    }
    return false;
}

// A cut session link reconnects on what its steps announce: the reconnect's delay, the connect
// under way, the handshake's bytes, the requests it then sends at once, each answer; through a
// proxy also the tunnel's steps. No wait runs out for want of an announcement, and the broker
// link, no longer stepped, then announces nothing.
TEST_F(Connection, AReconnectGoesOnWhatItsStepsAnnounce) {
    struct route {
        const char* name;
        bool proxy;
    };
    std::vector<route> routes{{"direct", false}};
#ifndef _WIN32
    zv_test::proxy_peer proxy("tinyproxy-basic");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    const auto through = std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", proxy.port(), L"zvuser", L"zv-secret"});
    routes.push_back({"through a proxy", true});
#endif
    for (const route& r : routes) {
        SCOPED_TRACE(r.name);
        peer::broker_peer b2{peer::peer_options{broker_identity()}};
        peer::session_peer s2{peer::session_options{test_keys(), peer::peer_options{session_identity()}}};
#ifndef _WIN32
        cm().set_system_proxy_source([&r, through] { return r.proxy ? through : nullptr; });
#endif
        restart_with(b2, &s2);
        // The proxied broker link is held for 30 s, longer than the 20 s that the announced loop
        // may take, so the broker does not end it during the reconnect.
        b2.start(r.proxy ? admits_host_through_the_proxy(answer, 30000ms) : admits_host(answer));
        std::atomic<bool> cut{false};
        s2.start(resets_once_when(cut));
        login_host();
        ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }, 15000ms), "") << b2.report() << s2.report();
        // Set when the first link is up, so the break falls into the loop below, which depends on
        // announcements and not on steps at short intervals.
        cut = true;
        int missed = 0;
        const auto reconnected = [&] { return std::find(ev.seen.begin(), ev.seen.end(), "reconnect_done") != ev.seen.end(); };
        EXPECT_TRUE(pump_on_announcements(reconnected, missed)) << "missed announcements: " << missed << "\n" << s2.report();
        EXPECT_EQ(missed, 0);
        // From the reconnect on the broker link is no longer stepped: what is queued on it and
        // its socket ask the loop for no turns, which would send or read nothing.
        cm().log_to_license_server(L"after the reconnect");
        const ds::connection::link_activity after = cm().get_link_activity();
        EXPECT_FALSE(after.unsent_output);
        // Two sockets here would mean that the broker's is still watched. With its data never read
        // it could wake the main loop again and again.
        EXPECT_EQ(after.sockets.size(), 1u) << "the session link's socket only";
        cm().reset_all();
        EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
        EXPECT_TRUE(s2.join()) << s2.report();
        cm().reset_all();
        EXPECT_TRUE(b2.join()) << b2.report();
    }
#ifndef _WIN32
    // The source refers to an entry of this test's list of routes and has to be replaced before
    // the list is gone.
    cm().set_system_proxy_source([] { return std::shared_ptr<ds::proxy_settings>(); });
#endif
}

TEST_F(Connection, AStreamHeldAcrossAReconnectThrowsInsteadOfReachingAGoneSocket) {
    std::atomic<bool> holding{false};
    session.start(resets_once_when(holding));
    broker.start(admits_host(answer));
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
    // Taken from the first link and kept on purpose while that link is replaced, as a careless
    // caller might do.
    auto held = cm().get_locked_crypto_ostream();
    ASSERT_TRUE(held);
    // The server breaks the link after the stream is in hand, so the stream is sure to belong to
    // the link that is lost.
    holding = true;
    const auto reconnected = [&] { return std::find(ev.seen.begin(), ev.seen.end(), "reconnect_done") != ev.seen.end(); };
    ASSERT_EQ(failure_of(reconnected, 15000ms), "") << session.report();
    std::wstring message;
    try {
        ds::ps::write_keepalive(**held);
    } catch (const ds::exception& e) {
        message = e.message;
    }
    EXPECT_EQ(message, L"crypto_ostream: the link of this stream was replaced!");
    // Let go before the manager is reset and the second link quits, so no stream of the old link
    // is left during those steps.
    held.reset();
    cm().reset_all();
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    EXPECT_TRUE(session.join()) << session.report();
}

TEST_F(Connection, ARefusedServerAfterReadyPassesItsOwnFailureWhenTheWindowEnds) {
    // Held by pointer so that the test can destroy it in the middle. That ends the running
    // connection and closes its port at the same time.
    auto relay = std::make_unique<peer::relay>(session.port());
    answer.port[2] = relay->port();
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.serve_login(7);
        l.expect_packet(peer::ss::users);
        l.wait_closed(10000ms);
    });
    broker.start(admits_host(answer));
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
    log_capture log;
    relay.reset(); // the link breaks and the address refuses from now on
    // Waits until a new connect has been refused and logged. By then the window for the reconnect
    // has begun, and moving the clock can end it.
    EXPECT_EQ(failure_of([&] { return log.contains("Catched socket_BIO_cant_connect"); }, 10000ms), "");
    ASSERT_TRUE(log.contains("Catched socket_BIO_cant_connect"));
    advance_clock(31000);
    const std::string failure = failure_of([] { return false; }, 4000ms);
    const std::string text = log.take();
    EXPECT_EQ(failure.substr(0, std::string(typeid(ds::socket_BIO_cant_connect).name()).size()),
              typeid(ds::socket_BIO_cant_connect).name())
        << failure;
    // The caller has to learn the true cause, a refused connect. The sentence about a server that
    // did not answer is for the case without a failure of its own.
    EXPECT_EQ(failure.find("did not answer"), std::string::npos) << failure;
    EXPECT_EQ(occurrences(text, "Max time to reconnect elapsed! will throw.."), 1u) << text;
    EXPECT_EQ(failure_of([] { return false; }, 300ms), "") << "raised again";
    cm().reset_all();
    EXPECT_TRUE(session.join()) << session.report();
}

TEST_F(Connection, ALogoOverTheCapLeavesNoLogoAndTheExchangeGoesOn) {
    // 16 MiB and one byte, 16,777,217 in all: the smallest size above the cap.
    bytes big((16u << 20) + 1);
    std::uint32_t x = 12345;
    // Filler from a simple generator with a fixed start, so each run sends the same bytes. The
    // product wraps around at 32 bits, which is well defined for unsigned numbers.
    for (auto& b : big) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        l.expect_broker(peer::broker_id::guest_connect);
        l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
        // Packets of 60000 bytes make 279 full ones and a last one of 37,217. The client has to
        // take them to the end although it cannot keep the logo, hence the longer limit below.
        l.send_logo(big, 60000);
        l.wait_closed(15000ms);
    });
    login_guest();
    ASSERT_EQ(failure_of([&] { return cm().is_logo_received(); }, 20000ms), "") << peers();
    EXPECT_FALSE(cm().get_logo());
    EXPECT_EQ(ev.seen, (std::vector<std::string>{"test_succeeded", "established"}));
}

TEST_F(Connection, ABrokerLinkThatFailsAfterItsRouteWasChosenIsReported) {
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        l.expect_broker(peer::broker_id::host_connect);
        // The route counts as chosen once the hello is done, so the list of candidates no longer
        // covers this failure. It still has to end in the report and not in a login that waits
        // without end.
        l.close(); // no answer
    });
    login_host();
    EXPECT_EQ(failure_of([&] { return ev.can_not_connect > 0; }), "") << peers();
    // Needed besides the line above, which is also content with a timeout.
    ASSERT_GT(ev.can_not_connect, 0) << "the login hangs";
    EXPECT_EQ(ev.reason, ds::can_not_connect_type::no_proxy_auth);
    const std::string report = narrow(ev.report);
    EXPECT_NE(report.find("VERSUCH 1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Fehler: Verbindung wurde getrennt (socket_disconnect)"), std::string::npos) << report;
}

TEST_F(Connection, AQuittingLinkWhoseServerNeverRepliesIsDroppedInTime) {
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.serve_login(7);
        l.expect_packet(peer::ss::users);
        l.expect_packet(peer::ss::quit, 10000ms);
        // Longer than the steps below take, so the link is dropped because of the client's own
        // limit and not because the server went away.
        l.idle(12000ms); // never replies
    });
    broker.start(admits_host(answer));
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "");
    log_capture log;
    cm().reset_all();
    cm().set_active(false);
    EXPECT_EQ(failure_of([] { return false; }, 500ms), "");
    // Half a second is less than the limit, so the link has to be waiting still. This gives the
    // check after the jump of the clock its meaning.
    EXPECT_TRUE(cm().has_last_session_link());
    // One millisecond past the limit, taken from the manager's own constant, so the test follows
    // when the constant is changed.
    advance_clock(ds::connection::quit_wait_ms + 1);
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }, 3000ms), "");
    EXPECT_FALSE(cm().has_last_session_link());
    const std::string text = log.take();
    EXPECT_EQ(occurrences(text, "did not close within"), 1u) << text;
    session.stop();
}

TEST_F(Connection, AGuestReconnectsWithoutTheHostsCallbackAndAllowsNoWebGuests) {
    std::optional<peer::packet> after_login;
    peer::login second;
    broker.start([&](peer::broker_peer& b) {
        auto l = b.accept();
        l.serve_hello();
        l.expect_broker(peer::broker_id::guest_connect);
        l.send_broker(peer::broker_id::guest_answer, peer::guest_answer(answer));
        l.send_logo({}, 1000);
        l.wait_closed(15000ms);
    });
    session.start([&](peer::session_peer& s) {
        {
            auto l = s.accept();
            l.serve_login(9);
            // An empty result is what the test wants: at this point a host would have sent its
            // packet that allows web guests.
            after_login = l.try_packet(1500ms); // a guest has nothing to say (keepalives aside)
            l.reset();
        }
        auto l = s.accept(8000ms);
        second = l.serve_login(9);
        l.expect_packet(peer::ss::quit, 15000ms);
        l.send_packet(peer::ss::quit, peer::one_byte(0));
        l.wait_closed();
    });
    login_guest();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "") << peers();
    log_capture log;
    // A guest's reconnect calls nothing, so it has to be seen from the link itself: down once,
    // then up again. Asking for "up" alone would be met at once by the first link.
    bool was_down = false;
    ASSERT_EQ(failure_of([&] {
                  if (!cm().is_session_link_up()) was_down = true;
                  return was_down && cm().is_session_link_up();
              },
                         15000ms),
              "")
        << session.report();
    const std::string text = log.take();
    EXPECT_NE(text.find("SESSIOND RECONNECT DONE"), std::string::npos) << text;
    EXPECT_NE(text.find("sessiond_reconnect_done_cb is 0"), std::string::npos) << text;
    EXPECT_EQ(std::find(ev.seen.begin(), ev.seen.end(), "reconnect_done"), ev.seen.end());
    cm().reset_all();
    EXPECT_EQ(failure_of([&] { return !cm().has_last_session_link(); }), "");
    ASSERT_TRUE(session.join()) << session.report();
    EXPECT_FALSE(after_login) << "the guest sent type " << int(after_login->head.type);
    EXPECT_TRUE(second.reconnected);
    // The kind of client is 1 for a guest, where the host tests see 0.
    EXPECT_EQ(second.reconnect.client_type, 1);
    EXPECT_EQ(second.reconnect.own_user_id, 9u);
}

TEST_F(Connection, TheTokenAndTheKeysNeverReachTheLog) {
    log_capture log;
    broker.start(admits_host(answer));
    session.start([&](peer::session_peer& s) {
        auto l = s.accept();
        l.serve_login(7);
        l.expect_packet(peer::ss::users);
        l.wait_closed(10000ms);
    });
    login_host();
    ASSERT_EQ(failure_of([&] { return cm().is_session_link_up(); }), "") << peers();
    // A value outside the known kinds, to see what the log makes of it. The proper kind is set
    // again straight away, so the rest of the test runs as a host.
    cm().set_client_type(static_cast<ds::client_type::type>(99));
    cm().set_client_type(ds::client_type::host);
    cm().reset_all();
    const std::string text = log.take();
    // Shows that the broker's answer was logged at all. Without it the searches below would also
    // succeed on an empty log.
    EXPECT_NE(text.find("SessionID: 4711"), std::string::npos) << "the answer block is logged";
    // The token is searched for in decimal and in both spellings of hexadecimal, since a log line
    // could print it in any of these. The other strings are searched for as they stand.
    for (const char* secret : {"195939070", "badcafe", "BADCAFE", "!\"#$%&'()*+", "2122232425", "\x91\x92\x93\x94"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_NE(text.find("setting client_type to: UNBEKANNT \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("UNBEKANNT 99"), std::string::npos);
    EXPECT_TRUE(session.join()) << session.report();
}

} // namespace

namespace {

TEST(ProxyRoute, ReportAndLogsNameTheUserButNeverThePassword) {
    std::ostringstream log;
    // The logger is shared by the whole program. Its output is sent into a local stream, which
    // must be taken out again before it is destroyed at the end of the test.
    logger::instance().set_sink(&log);
    // The route is given pointers to these two, so they are declared outside the loop and outlive
    // the routes made in it.
    ds::connection_infos infos;
    ds::connection_callbacks callbacks;
    // The three cases differ in what is known of the login, and the sentence has to fit. The
    // question mark in the first stands for a letter outside ASCII that narrow replaced.
    const struct {
        const char* name;
        ds::proxy_settings proxy;
        const char* sentence;
    } cases[] = {
        {"user and password", {"127.0.0.1", 3128, L"anna", L"Geheim123"},
         "Es werden Zugangsdaten verwendet. Der Benutzername lautet \"anna\". Ein Passwort liegt vor und wird hier aus "
         "Sicherheitsgr?nden nicht angezeigt.\n"},
        {"user only", {"127.0.0.1", 3128, L"bert", L""}, "Der Benutzername lautet \"bert\"."},
        {"neither", {"127.0.0.1", 3128, L"", L""},
         "Die Anmeldung am Proxyserver erfolgt ohne Zugangsdaten (Benutzername und Passwort).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, or the lines of an earlier proxy could satisfy the search.
        log.str("");
        {
            // Lives in a block of its own, so that the log read below also holds what is written
            // when the route is destroyed.
            ds::licensed_connection lc(&infos, &callbacks, std::make_shared<ds::proxy_settings>(c.proxy), L"LC 3");
            const std::string report = narrow(lc.get_report());
            EXPECT_NE(report.find(" Es wird der Proxyserver 127.0.0.1:3128 verwendet."), std::string::npos) << report;
            EXPECT_NE(report.find(c.sentence), std::string::npos) << report;
            EXPECT_EQ(report.find("Geheim123"), std::string::npos);
        }
        const std::string text = log.str();
        EXPECT_EQ(text.find("Geheim123"), std::string::npos) << text;
        // the mask is the same whatever the password, so its length tells nothing
        EXPECT_NE(text.find("Proxy User/Pass: " + std::string(c.proxy.user.begin(), c.proxy.user.end()) + "/********\n"),
                  std::string::npos)
            << text;
    }
    logger::instance().set_sink(&std::cout);
}

} // namespace
