// The host machine fed arbitrary session packets and the presenter's requests: whatever a server
// or a participant sends, the machine keeps running (it is never terminated) and nothing but a
// session-ending failure leaves process(). The presenter grants the pointer, offers files and
// switches the view from the input, so that the participants' input, the file answers and the
// switched view (with its temporary guest) are reached. Input: a first byte, then records of
// {type, server length, client length, bytes...}, requests among them (session_requests.hpp).
#include "engine/client.hpp"
#include "engine/host/host.hpp"
#include "engine/host/host_state_machine.hpp"
#include "foundation/exception.hpp"
#include "protocol/exceptions.hpp"
#include "support/frame_display.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"
#include "session_records.hpp"
#include "session_requests.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zv_fuzz::silence_console();
    // made once for the whole run
    static const auto session = std::make_shared<zv_test::memory_session>();
    session->restart();
    session->own_id = size > 0 && (data[0] & 1) ? 9 : 0; // the temporary host too
    ds::host_platform hosts;
    hosts.session = session;
    hosts.input = std::make_shared<zv_test::recording_input>();
    hosts.make_grabber = [](ds::color_depth::type d) { return std::make_unique<zv_test::test_stripe_source>(32, 16, 2, d); };
    ds::guest_platform guests;
    guests.session = session;
    guests.make_display = [](ds::window*) { return std::make_unique<zv_test::frame_display>(); };
    zv_fuzz::session_seen seen;
    ds::client client(hosts, guests, [] {});
    client.open_host();
    ds::host& host = *client.get_host();
    ds::host_gui_callbacks callbacks;
    callbacks.user_joined = [&](const std::uint32_t& id, const std::wstring&, const std::uint16_t&) { seen.user = id; };
    callbacks.file_send_accepted = [&](const std::uint32_t& id, const std::wstring&) { seen.file = id; };
    host.set_gui_callbacks(callbacks);
    // the window of a switched view's temporary guest: only handed on to the display made above
    static int stand_in_window;
    host.set_temporary_guest_window(reinterpret_cast<ds::window*>(&stand_in_window));
    // The presenter's host first, as the client steps them: what leaves it is a failure. The
    // temporary guest of a switched view may end the session (a picture that does not add up).
    auto turn = [&] {
        try {
            host.process();
        } catch (const ds::exception&) {
            __builtin_trap();
        }
        if (ds::guest* g = client.get_guest()) g->process();
    };
    try {
        for (int i = 0; i < 3; ++i) turn();
        session->deliver(3, {0});
        zv_fuzz::for_each_session_record(data, size, 1, -1, [&](const zv_fuzz::session_record& r) {
            if (r.request) zv_fuzz::request(client, r, seen, *session);
            else session->deliver(r.type, r.server, r.client);
            // nothing a server or participant sends ends the host's session
            for (int i = 0; i < 3; ++i) turn();
            session->discard();
            if (host.machine().terminated()) __builtin_trap();
        }, true);
    } catch (const ds::exception&) {
        // the temporary guest's failure: the session ends
    }
    return 0;
}
