#pragma once
// The guest machine fed arbitrary session packets: its display is written only within the
// picture, the machine is never terminated, what leaves process() is a failure that ends the
// session (a refusal, a numbering gap, an image that does not add up), never a crash, and the
// memory it holds stays within what the picture needs (the pool persists across runs, so each
// run checks it).
// Input: a first byte that picks the picture (0: 40 x 24 in 3 parts; else 32 to 1024 wide, 256
// high, in 1, 2, 16 or 255 parts), then records of {type, server length, client length, bytes};
// with images_only every record is a type-4 packet, else requests of the participant are among
// them (session_requests.hpp): he fetches the files offered, answers the broker and accepts a
// switched view, whose temporary host then steps after him, as the client steps them.
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/picture_frame.hpp"
#include "foundation/buffer_pool.hpp"
#include "foundation/exception.hpp"
#include "support/frame_display.hpp"
#include "support/memory_session.hpp"
#include "support/stripe_source.hpp"
#include "session_records.hpp"
#include "session_requests.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <vector>

// the picture the first byte picks: width, height, parts
inline std::array<std::uint16_t, 3> fuzz_picture(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t b = size ? data[0] : 0;
    if (b == 0) return {40, 24, 3};
    static const std::uint16_t parts[4] = {1, 2, 16, 255};
    return {static_cast<std::uint16_t>(16 * (1 + (b & 0x3F))), 256, parts[b >> 6]};
}

inline int run_guest_packets(const std::uint8_t* data, std::size_t size, bool images_only) {
    zv_fuzz::silence_console();
    static const auto session = std::make_shared<zv_test::memory_session>();
    session->restart();
    session->own_id = 9;
    ds::guest_platform platform;
    platform.session = session;
    zv_test::frame_display* display = nullptr;
    platform.make_display = [&display](ds::window*) {
        auto d = std::make_unique<zv_test::frame_display>();
        display = d.get();
        return d;
    };
    const ds::buffer_pool& pool = ds::buffer_pool::instance();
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
        const auto [w, h, p] = fuzz_picture(data, size);
        // the announcement's sizes are big-endian on the wire
        session->deliver(4, {0}, {static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w), static_cast<unsigned char>(h >> 8),
                                  static_cast<unsigned char>(h), static_cast<unsigned char>(p)});
        for (int i = 0; i < 2; ++i) client.process();
        zv_fuzz::for_each_session_record(data, size, 1, images_only ? 4 : -1, [&](const zv_fuzz::session_record& r) {
            if (r.request) zv_fuzz::request(client, r, seen, *session);
            else session->deliver(r.type, r.server, r.client);
            for (int i = 0; i < 3; ++i) client.process();
            session->discard();
            if (guest.machine().terminated()) __builtin_trap();
            // While drawing: the picture's stripes at their worst case (each output grows by
            // doubling), the packet being collected (which grows so from no more than the input)
            // and what the pool keeps. Afterwards: the packet and what the pool keeps.
            const ds::gm::guest_state_machine& m = guest.machine();
            const std::uint64_t pixels = m.image_parts ? std::uint64_t(m.image_width) * m.image_height : ds::picture_frame::max_pixels;
            const std::uint64_t stripes = 4 * std::uint64_t(ds::image_metrics::max_parts) + 4 * pixels;
            const std::uint64_t packet = 2 * std::uint64_t(size) + 4096;
            if (display && display->pool_held_at_draw > ds::normal_frame_bytes + 2 * stripes + 4096 * 256 + packet) __builtin_trap();
            if (pool.held_bytes() > ds::normal_frame_bytes + packet) __builtin_trap();
            if (ds::picture_frame::marker_bytes_kept() > ds::normal_frame_bytes) __builtin_trap();
            if (display) display->pool_held_at_draw = 0;
        }, !images_only);
    } catch (const ds::exception&) {
        // a failure that ends the session: the main loop's to show
    }
    return 0;
}
