// The guest's half of the picture road for one 1920x1080 frame: the 4/1 packets as they come off
// the wire, decrypted, the multi-part packet taken apart, PPMd, rect decoding and colour
// restoration into the frame. Stage by stage, then through the guest machine itself.
#include "engine/color.hpp"
#include "engine/guest/guest.hpp"
#include "engine/guest/guest_state_machine.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "protocol/session_messages.hpp"
#include "support/frame_display.hpp"
#include "support/memory_session.hpp"
#include "support/mpp_builder.hpp"
#include "support/stripe_source.hpp"

#include "frames.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <streambuf>
#include <vector>

namespace {

using zv_bench::W;
using zv_bench::H;
using zv_bench::P;
using zv_bench::changed;
using clock_type = std::chrono::steady_clock;
double ms(clock_type::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The wire bytes of a few frames' 4/1 packets, numbered from 0 after the base frame's.
struct prepared {
    std::vector<std::vector<unsigned char>> frames; // the mpp of each
    std::vector<std::vector<unsigned char>> base;   // the mpp of the base frame
};

// Codes the base and then `count` altered frames through one builder, in the order the guest will
// receive them. Every altered frame is made from the base with its own number i, starting at 1.
prepared prepare(int percent, int count) {
    zv_test::mpp_builder host(W, H, P, ds::color_depth::bits_16);
    const auto start = zv_test::synthetic_frame(W, H, 0);
    prepared p;
    p.base.push_back(host.frame_mpp(start, true));
    for (int i = 1; i <= count; ++i) p.frames.push_back(host.frame_mpp(changed(start, percent, static_cast<std::uint32_t>(i))));
    return p;
}

// Takes each multi-part packet apart by hand and times the three decoding stages separately.
// Decryption and reassembly of the chunks are not part of it; BM_guest_machine covers those.
void BM_guest_stages(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    // All coding on the host's side happens here, before the loop, so none of it enters the
    // figures.
    const prepared data = prepare(percent, 3);
    std::vector<std::uint32_t> frame(std::size_t(W) * H), known(frame.size(), 0x56565656u), markers;
    zbk::raw_vector<unsigned char> decoded;
    double t_ppmd = 0, t_rect = 0, t_unreduce = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        // Walks the three prepared frames in a ring: 0, 1, 2, 0 and so on.
        const auto& mpp = data.frames[i++ % data.frames.size()];
        ds::mpp_reader reader(mpp.data(), mpp.size());
        for (ds::mpp_part part; reader.next(part);) {
            // A part without data has nothing to decode, so its stripe of the frame stays as it
            // was.
            if (part.size == 0) continue;
            const ds::image_metrics m(W, H, P, part.index);
            // The part's own index places the stripe, not its position in the packet. The byte
            // offset is divided by 4 to index the 32-bit pixels.
            const std::size_t cells = m.part_cells(), first = m.part_offset() / 4;
            auto t0 = clock_type::now();
            // The buffer is reused from stripe to stripe and emptied first, so that the size given
            // to the rect decoder below covers this stripe alone.
            decoded.clear();
            ppmd::uncompress(part.data, part.data + part.size, decoded, ds::rect_encoding::worst_case_bytes(cells));
            auto t1 = clock_type::now();
            // Clears what the last stripe left in the markers. This falls between t1 and t2, so
            // the clearing is counted in rect_ms.
            markers.assign(cells, 0);
            ds::rect_encoding dec(W, static_cast<std::uint32_t>(m.part_rows()));
            dec.decode(decoded.data(), decoded.data() + decoded.size(), markers.data());
            auto t2 = clock_type::now();
            ds::color_unreduce({markers.data(), cells}, {frame.data() + first, cells}, {known.data() + first, cells});
            auto t3 = clock_type::now();
            t_ppmd += ms(t1 - t0), t_rect += ms(t2 - t1), t_unreduce += ms(t3 - t2);
        }
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ppmd_ms"] = t_ppmd / frames;
    state.counters["rect_ms"] = t_rect / frames;
    state.counters["unreduce_ms"] = t_unreduce / frames;
    // The size of the first altered frame only, not an average of the three.
    state.counters["mpp_KiB"] = static_cast<double>(data.frames[0].size()) / 1024.0;
}
BENCHMARK(BM_guest_stages)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The same through the guest machine, with the packets decrypted from a memory socket.
void BM_guest_machine(benchmark::State& state) {
    const int percent = static_cast<int>(state.range(0));
    const prepared data = prepare(percent, 3);
    zv_bench::quiet_console quiet;
    auto session = std::make_shared<zv_test::memory_session>();
    session->own_id = 9;
    // The guest owns the display; this is only a view of it, set when the guest asks for one. It
    // may be used only while the guest lives, which the inner block below ensures.
    zv_test::frame_display* display = nullptr;
    ds::guest_platform platform;
    platform.session = session;
    platform.make_display = [&](ds::window*) {
        auto d = std::make_unique<zv_test::frame_display>();
        display = d.get();
        return d;
    };
    {
        ds::guest guest(nullptr, nullptr, nullptr, platform);
        for (int i = 0; i < 4; ++i) guest.process();
        // Width and height go high byte first, followed by the number of stripes: 1920 becomes 7,
        // 128 and 1080 becomes 4, 56, then 10.
        session->deliver(4, {0}, {W >> 8, W & 0xFF, H >> 8, H & 0xFF, P});
        guest.process();
        // Runs on through the base frame and all later ones, since the chunks of every frame share
        // one numbering.
        std::uint32_t number = 0;
        const auto show = [&](const std::vector<unsigned char>& mpp) {
            // Remembered so that the wait at the end can tell when something new was drawn. Every
            // packet passed to show must therefore lead to at least one drawn part, as nothing
            // else ends that wait.
            const std::size_t drawn = display->parts_drawn.size();
            // the chunks arrive one poll apart, as the network gives them
            const std::size_t room = 32736;
            // Cuts the packet into chunks of at most 32,736 bytes: 70,000 bytes go out as 32,736,
            // 32,736 and 4,528. Each chunk also states the full size of the packet.
            for (std::size_t at = 0; at < mpp.size(); at += room) {
                const std::size_t n = std::min(room, mpp.size() - at);
                const std::vector<unsigned char> chunk(mpp.begin() + static_cast<std::ptrdiff_t>(at),
                                                       mpp.begin() + static_cast<std::ptrdiff_t>(at + n));
                session->deliver(4, {1}, zv_test::image_part_client(number++, 0, 0, static_cast<std::uint32_t>(mpp.size()), chunk));
                guest.process();
                guest.process();
            }
            while (display->parts_drawn.size() == drawn) guest.process();
        };
        // Shown before the loop, so the guest already holds the base picture the altered frames
        // build on and its cost is not measured.
        for (const auto& m : data.base) show(m);
        std::size_t i = 0;
        const double cpu = zv_bench::process_cpu_ms();
        for (auto _ : state) show(data.frames[i++ % data.frames.size()]);
        // Counts the processor time of the whole process, so the bench's own work of delivering
        // the chunks is in it beside the guest's.
        state.counters["all_threads_cpu_ms"] = (zv_bench::process_cpu_ms() - cpu) / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BM_guest_machine)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace
