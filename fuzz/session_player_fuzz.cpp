// A recording from outside in the session player: opened, played to its end, sought and played
// again into a picture model. Every item stays within the file and the picture, the player never
// throws past its loop except to refuse the file, and it comes to rest (paused at the start, or
// stopped where it cannot read on) within a bounded number of steps.
#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/timer.hpp"
#include "qvs/recording_file.hpp"
#include "recorder/player/session_player.hpp"
#include "recorder/recorder_exception.hpp"
#include "support/fake_player_platform.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>

namespace {

std::uint64_t fuzz_clock() { return zv_test::fake_now; }

// steps until the player rests; a file may claim items far apart, so the steps are bounded
void play(ds::sp::session_player& p) {
    for (int i = 0; i < 20000 && p.playing(); ++i)
        if (!p.process()) break;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        ds::set_clock(fuzz_clock);
        // the player's debug lines would cost more than the play
        static std::ostream nowhere(nullptr);
        logger::instance().set_sink(&nowhere);
        return true;
    }();
    (void)quiet;
    zv_test::fake_platform platform;
    platform.devices = 0; // no temporary sound files
    platform.sleep_scale = 50;
    try {
        ds::sp::session_player p(platform, L"fuzz.zvtrec", false,
                                 [&](const std::wstring&) { return ds::sp::memory_source(data, size); });
        play(p);
        // one seek: the walk and the catch-up; every play decodes the pictures again, which is
        // what a run costs
        platform.panel.seek(p.duration() / 2);
        if (!p.playing()) platform.panel_toggle_play_pause();
        play(p);
        const auto& frame = platform.screen.frame;
        if (frame.pixels().size() != std::size_t(frame.width()) * frame.height()) __builtin_trap();
    } catch (const ds::sp::recorder_exception&) {
    }
    return 0;
}
