// The presenter's requests made while the host is still reaching its session wait for it: they go
// out once the session runs, in their order, instead of being lost.
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "peer/session_peer.hpp"
#include "support/memory_session.hpp"
#include "support/session_fixture.hpp"
#include "support/stripe_source.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace zv_test;
namespace ss = peer::ss;

TEST(HostLogin, RequestsMadeBeforeTheSessionIsUpWaitForIt) {
    static const auto fixed_clock = [] { return std::uint64_t{1000000}; };
    ds::set_clock(+fixed_clock);
    auto session = std::make_shared<memory_session>();
    session->up = false;
    ds::host_platform platform;
    platform.session = session;
    platform.input = std::make_shared<recording_input>();
    platform.make_grabber = [](ds::color_depth::type d) { return std::make_unique<test_stripe_source>(32, 16, 2, d); };
    platform.make_pointer_display = [](std::uint32_t) { return std::make_unique<recording_pointer_display>(); };
    ds::host host([] {}, [] {}, platform);
    bool established = false;
    ds::host_gui_callbacks callbacks;
    callbacks.session_established = [&](const std::uint32_t&, ds::color_depth::type, const std::uint32_t&,
                                        const std::uint32_t&) { established = true; };
    host.set_gui_callbacks(callbacks);

    host.process();
    ASSERT_TRUE(host.machine().state_cast<const ds::hm::connect_license_state*>());
    host.linkpush(L"https://example.test/", 0);
    host.clipboard(L"Zwischenablage", 7);
    host.open_close(false);

    session->up = true;
    for (int i = 0; i < 3; ++i) host.process();
    ASSERT_TRUE(established);
    session->deliver(ss::image_request, {0});
    for (int i = 0; i < 10; ++i) host.process();

    // what went out, as {type, the first bytes of the server part}
    session->collect();
    std::vector<std::pair<std::uint8_t, std::vector<unsigned char>>> sent;
    auto& in = *session->server_in;
    while (in.receive_packet()) {
        const auto type = in.packet_type();
        std::vector<unsigned char> head(std::min<std::uint32_t>(in.header().end_server_data, 6));
        if (!head.empty()) in.read(head.data(), static_cast<std::uint32_t>(head.size()));
        in.ignore_rest();
        if (type == ss::items || type == ss::open_close) sent.emplace_back(type, head);
    }
    // the lock as soon as the session is reached, the items once the picture is asked for
    const std::vector<std::pair<std::uint8_t, std::vector<unsigned char>>> expected = {
        {ss::open_close, {0}}, {ss::items, {0, 1, 0, 0, 0, 0}}, {ss::items, {0, 0, 0, 0, 0, 7}}};
    EXPECT_EQ(sent, expected);
}

} // namespace
