#pragma once
// The guest machine fed arbitrary session packets: its display is written only within the
// picture, the machine is never terminated, and what leaves process() is a failure that ends the
// session (a refusal, a numbering gap, an image that does not add up), never a crash.
// Input: a first byte, then records of {type, server length, client length, bytes}; with
// images_only every record is a type-4 packet, else requests of the participant are among them
// (session_requests.hpp): he fetches the files offered, answers the broker and accepts a switched
// view, whose temporary host then steps after him, as the client steps them.
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "foundation/exception.hpp"
#include "support/frame_display.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"
#include "session_records.hpp"
#include "session_requests.hpp"

#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

inline int run_guest_packets(const std::uint8_t* data, std::size_t size, bool images_only) {
    zv_fuzz::silence_console();
    static const auto session = std::make_shared<zv_test::memory_session>();
    session->restart();
    session->own_id = 9;
    ds::guest_platform platform;
    platform.session = session;
    platform.make_display = [](ds::window*) { return std::make_unique<zv_test::frame_display>(); };
    ds::host_platform hosts;
    hosts.session = session;
    hosts.make_grabber = [](ds::color_depth::type d) { return std::make_unique<zv_test::test_stripe_source>(32, 16, 2, d); };
    zv_fuzz::session_seen seen;
    try {
        ds::client client(hosts, platform, [] {});
        client.open_client(nullptr);
        ds::guest& guest = *client.get_guest();
        ds::guest_gui_callbacks callbacks;
        callbacks.fetch_file_answer_cb = [](const ds::ps::fetch_file_answer::type&) {};
        callbacks.file_data_cb = [](const zbk::raw_vector<unsigned char>&) {};
        callbacks.mail_offered_cb = [&](ds::ps::mail_type::type, const std::uint32_t& id, const std::wstring&, const std::uint32_t&,
                                        const std::uint32_t&) { seen.item = id; };
        guest.set_gui_callbacks(callbacks);
        guest.machine().webguest_answer_cb = [](std::uint8_t) {};
        for (int i = 0; i < 4; ++i) client.process();
        // a picture to draw into
        session->deliver(4, {0}, {0, 40, 0, 24, 3});
        for (int i = 0; i < 2; ++i) client.process();
        zv_fuzz::for_each_session_record(data, size, 1, images_only ? 4 : -1, [&](const zv_fuzz::session_record& r) {
            if (r.request) zv_fuzz::request(client, r, seen, *session);
            else session->deliver(r.type, r.server, r.client);
            for (int i = 0; i < 3; ++i) client.process();
            session->discard();
            if (guest.machine().terminated()) __builtin_trap();
        }, !images_only);
    } catch (const ds::exception&) {
        // a failure that ends the session: the main loop's to show
    }
    return 0;
}
