// The host machine fed arbitrary session packets: whatever a server or a participant sends, the
// machine keeps running (it is never terminated) and nothing but a session-ending failure
// leaves process(). Input: records of {type, server length, client length, bytes...}.
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "foundation/exception.hpp"
#include "protocol/exceptions.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {
struct null_buffer : std::streambuf {
    int overflow(int c) override { return c; }
} quiet;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool silenced = [] {
        std::cout.rdbuf(&quiet);
        std::cerr.rdbuf(&quiet);
        std::wcout.rdbuf(nullptr);
        return true;
    }();
    (void)silenced;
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
        std::size_t at = 1;
        while (at + 5 <= size) {
            const std::uint8_t type = data[at] % 20;
            const std::size_t server = data[at + 1] | (data[at + 2] & 0x3F) << 8;
            const std::size_t client = data[at + 3] | (data[at + 4] & 0x3F) << 8;
            at += 5;
            const std::size_t s = std::min(server, size - at);
            std::vector<unsigned char> sp(data + at, data + at + s);
            at += s;
            const std::size_t c = std::min(client, size - at);
            std::vector<unsigned char> cp(data + at, data + at + c);
            at += c;
            if (sp.empty() && cp.empty()) sp.push_back(0);
            if (sp.size() + cp.size() > 30000) continue;
            session->deliver(type, sp, cp);
            // nothing a server or participant sends ends the host's session
            for (int i = 0; i < 3; ++i) host.process();
            session->discard();
            if (host.machine().terminated()) __builtin_trap();
        }
    } catch (const ds::exception&) {
        __builtin_trap();
    }
    return 0;
}
