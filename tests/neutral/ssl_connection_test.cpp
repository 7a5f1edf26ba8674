// The TLS link object on its own: a direct link to a TLS peer, a new TCP connection after a
// reset, a proxy tunnel that is gone once the link is up, and what it logs when there is no socket.
#include "connection/ssl_connection.hpp"
#include "foundation/timer.hpp"
#include "peer/broker_peer.hpp"
#include "protocol/exceptions.hpp"
#include "support/proxy_peer.hpp"
#include "support/tunnel_support.hpp"
#include "connection/exceptions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<peer::tls_identity> identity() {
    static auto id = peer::tls_identity::generate("link.test");
    return id;
}

class log_capture {
public:
    log_capture() { logger::instance().set_sink(&text_); }
    ~log_capture() { logger::instance().set_sink(&std::cout); }
    std::string take() {
        logger::instance().set_sink(&std::cout);
        return text_.str();
    }

private:
    std::ostringstream text_;
};

// steps the link until `done`, at most 10 s
bool step_until(ds::ssl_connection& c, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        c.process();
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(SslConnection, DirectLinkAndAResetThatConnectsAnew) {
    peer::broker_peer server{peer::peer_options{identity()}};
    std::atomic<int> links{0};
    server.start([&](peer::broker_peer& b) {
        for (int i = 0; i < 2; ++i) {
            auto l = b.accept(8000ms);
            ++links;
            l.wait_closed(8000ms);
        }
    });
    log_capture log;
    ds::ssl_connection c(ds::server_address("127.0.0.1", server.port()), nullptr, L"T");
    EXPECT_FALSE(c.is_connected()); // no socket yet
    EXPECT_EQ(c.get_ssl_socket(), nullptr);
    ASSERT_TRUE(step_until(c, [&] { return c.is_connected(); }));
    ds::ssl::socket* first = c.get_ssl_socket();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->is_encrypted());
    c.reset();
    EXPECT_FALSE(c.is_connected());
    ASSERT_TRUE(step_until(c, [&] { return c.is_connected() && links == 2; })) << server.report();
    c.reset();
    c.reset(); // nothing left to drop
    EXPECT_TRUE(server.join()) << server.report();
    const std::string text = log.take();
    for (const char* line : {"Created ssl_connection object\n      Target: 127.0.0.1:", "\n      Proxy: none\n",
                             "ds::ssl_connection::process(): Ptr is zero at pos 2\n",
                             "ERROR: ds::ssl::socket* ds::ssl_connection::get_ssl_socket(): POINTER IS 0!!!\n",
                             "ds::ssl_connection::reset() called\n", "ds::ssl_connection::process(): Ptr is zero at pos 4\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The tunnel's target comes from the broker's answer: one it refuses leaves no socket behind
// that a later step would drive without a tunnel.
TEST(SslConnection, ATargetTheTunnelRefusesLeavesNeitherSocketNorTunnel) {
    auto proxy = std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", 9, L"u", L"p"});
    ds::ssl_connection c(ds::server_address("bad host\r\nX: y", 443), proxy, L"T");
    for (int i = 0; i < 2; ++i) {
        EXPECT_THROW(c.process(), ds::http_exception) << i;
        EXPECT_EQ(c.get_ssl_socket(), nullptr);
        EXPECT_EQ(c.get_tunnel(), nullptr);
        EXPECT_FALSE(c.is_connected());
    }
}

#ifndef _WIN32
TEST(SslConnection, ThroughAProxyTheTunnelIsGoneOnceTheLinkIsUpAndAResetBuildsANewOne) {
    zv_test::proxy_peer proxy("tinyproxy-open");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    peer::broker_peer server{peer::peer_options{identity()}};
    std::atomic<int> links{0};
    server.start([&](peer::broker_peer& b) {
        for (int i = 0; i < 2; ++i) {
            auto l = b.accept(15000ms);
            ++links;
            l.wait_closed(15000ms);
        }
    });
    const auto via = std::make_shared<ds::proxy_settings>(ds::proxy_settings{"127.0.0.1", proxy.port(), L"", L""});
    ds::ssl_connection c(ds::server_address("127.0.0.1", server.port()), via, L"T");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        c.process();
        ASSERT_NE(c.get_tunnel(), nullptr);
        EXPECT_FALSE(c.get_ssl_socket()->is_encrypted()) << "the proxy speaks first";
        EXPECT_FALSE(c.is_connected());
        ASSERT_TRUE(step_until(c, [&] { return c.is_connected(); })) << server.report();
        EXPECT_EQ(c.get_tunnel(), nullptr);
        EXPECT_TRUE(c.get_ssl_socket()->is_encrypted());
        // the TLS handshake through the tunnel reaches the server on the same TCP connection
        ASSERT_TRUE(step_until(c, [&] { return links == round + 1; })) << server.report();
        c.reset();
        EXPECT_EQ(c.get_ssl_socket(), nullptr);
    }
    EXPECT_TRUE(server.join(15000ms)) << server.report();
}
#endif

} // namespace
