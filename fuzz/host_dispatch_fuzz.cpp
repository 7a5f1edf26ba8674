// The host machine fed arbitrary session packets: whatever a server or a participant sends, the
// machine keeps running (it is never terminated) and nothing but a session-ending failure
// leaves process(). Input: records of {type, server length, client length, bytes...}.
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "foundation/exception.hpp"
#include "protocol/exceptions.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"
#include "session_records.hpp"

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zv_fuzz::silence_console();
    // made once for the whole run
    static const auto session = std::make_shared<zv_test::memory_session>();
    session->restart();
    auto input = std::make_shared<zv_test::recording_input>();
    session->own_id = size > 0 && (data[0] & 1) ? 9 : 0; // the temporary host too
    ds::host_platform platform;
    platform.session = session;
    platform.input = input;
    platform.make_grabber = [](ds::color_depth::type d) { return std::make_unique<zv_test::test_stripe_source>(32, 16, 2, d); };
    try {
        ds::host host(nullptr, nullptr, platform);
        for (int i = 0; i < 3; ++i) host.process();
        session->deliver(3, {0});
        zv_fuzz::for_each_session_record(data, size, 1, -1, [&](const zv_fuzz::session_record& r) {
            session->deliver(r.type, r.server, r.client);
            // nothing a server or participant sends ends the host's session
            for (int i = 0; i < 3; ++i) host.process();
            session->discard();
            if (host.machine().terminated()) __builtin_trap();
        });
    } catch (const ds::exception&) {
        __builtin_trap();
    }
    return 0;
}
