// The recorder's key frames from what the participants were sent: decoded from a new picture as a
// player decodes a recording, a key frame gives the participants' picture and known desktop at its
// moment, whatever the screen did. The participants' own stripe entries make it up; a stripe whose
// pieces grew too many has the cells of its smallest ones coded again, and a stripe not followed
// (the recording started late) is coded from scratch, both on the stripe workers while the
// session goes on.
#include "engine/color.hpp"
#include "engine/host/key_frames.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"
#include "support/busy_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

constexpr std::uint32_t unknown = 0xFF654321; // the host's word for a pixel the guests do not know

using packets = std::vector<std::vector<unsigned char>>;

std::vector<std::uint32_t> shown(const ds::picture_frame& f) {
    std::vector<std::uint32_t> out(f.pixels());
    for (auto& p : out) p &= 0x00FFFFFFu;
    return out;
}

// the known desktop as the next stripes read it: every pixel taken from it
std::vector<std::uint32_t> known_of(ds::picture_frame f) {
    for (std::uint32_t part = 0; part < f.parts(); ++part) {
        const ds::image_metrics m(f.width(), f.height(), f.parts(), part);
        std::vector<std::uint32_t> markers(m.part_cells() + 1, ds::marker::from_desktop);
        ds::rect_encoding encoder(f.width(), static_cast<std::uint32_t>(m.part_rows()));
        auto* bytes = reinterpret_cast<unsigned char*>(markers.data());
        const std::size_t n = encoder.encode(markers.data(), bytes);
        f.apply_part(static_cast<std::uint8_t>(part), bytes, n);
    }
    return shown(f);
}

std::size_t bytes_of(const packets& ps) {
    std::size_t n = 0;
    for (const auto& p : ps) n += p.size();
    return n;
}

// what a player makes of a key frame: a new picture, then the packets in order
ds::picture_frame replayed(std::uint32_t w, std::uint32_t h, std::uint32_t parts, const packets& ps) {
    ds::picture_frame frame;
    frame.set_image_metrics(w, h, parts);
    for (const auto& p : ps) {
        ds::mpp_reader reader(p.data(), p.size());
        for (ds::mpp_part e; reader.next(e);) {
            if (e.size == 0) continue;
            zbk::raw_vector<unsigned char> decoded;
            ppmd::uncompress(e.data, e.data + e.size, decoded);
            EXPECT_TRUE(frame.apply_part(e.index, decoded.data(), decoded.size()));
        }
    }
    return frame;
}

// A host in small, as its grabber and machine go, and one participant: each stripe of a screen
// is compared with what the participants have, its markers shown to the key frames, rect-encoded,
// coded and sent, and the participant applies it.
struct session {
    std::uint32_t w, h, parts;
    bool desktop; // the known desktop is shared: the mask's not_shared pixels come from it
    std::vector<std::uint32_t> previous, known, mask, markers;
    ds::picture_frame participant;
    ds::hm::key_frames k;
    bool first = true;

    // `recording`: the key frames follow from the full image on
    session(std::uint32_t width, std::uint32_t height, std::uint32_t p, bool shared_desktop, bool recording)
        : w(width), h(height), parts(p), desktop(shared_desktop), previous(std::size_t(w) * h, 0),
          known(previous.size(), unknown), mask(previous.size(), 0), markers(previous.size() + 1) {
        participant.set_image_metrics(w, h, parts);
        if (recording) k.start_black(w, h, parts);
    }
    void sweep(const std::vector<std::uint32_t>& screen) {
        for (std::uint32_t part = 0; part < parts; ++part) {
            const ds::image_metrics m(w, h, parts, part);
            const std::size_t at = m.part_offset() / 4, cells = m.part_cells();
            const auto rows = static_cast<std::uint32_t>(m.part_rows());
            std::uint32_t* mk = markers.data() + at;
            std::uint8_t change = 0;
            ds::column_span columns;
            const bool unchanged = ds::color_reduce({previous.data() + at, cells}, {screen.data() + at, cells}, {mk, cells},
                                                    {mask.data() + at, cells}, {known.data() + at, cells}, w,
                                                    ds::color_depth::bits_24, first, desktop, false, change, columns);
            if (unchanged) continue;
            k.stripe_markers(part, mk, w, rows, static_cast<std::uint32_t>(columns.first),
                             static_cast<std::uint32_t>(columns.end));
            ds::rect_encoding encoder(w, rows);
            auto* bytes = reinterpret_cast<unsigned char*>(mk);
            const std::size_t n = encoder.encode(mk, bytes);
            ASSERT_TRUE(participant.apply_part(static_cast<std::uint8_t>(part), bytes, n));
            zbk::raw_vector<unsigned char> coded;
            ppmd::compress(bytes, bytes + n, coded);
            k.grabbed(part);
            k.sent(part, coded.data(), coded.size());
        }
        first = false;
    }
    ds::guests_picture picture() const {
        ds::guests_picture p;
        p.width = w, p.height = h, p.parts = parts;
        p.pixels = previous.data();
        p.known_desktop = desktop ? known.data() : nullptr;
        return p;
    }
    // the key frame of now, as a player shows it, against the participant's picture
    void expect_key_frame_shows_the_participants(ds::stripe_workers& workers, std::size_t* coded = nullptr) {
        const auto c = k.make(picture(), workers);
        if (coded) *coded = c->coded_stripes();
        const packets ps = c->take();
        k.adopt(*c);
        const ds::picture_frame f = replayed(w, h, parts, ps);
        EXPECT_TRUE(shown(f) == shown(participant)) << "the key frame's picture differs";
        EXPECT_TRUE(known_of(f) == known_of(participant)) << "the key frame's known desktop differs";
    }
};

std::uint32_t noise(std::uint32_t& x) { return (x = x * 1664525u + 1013904223u) >> 8 & 0x00F0F0F0u; }
std::vector<std::uint32_t> noise_screen(std::uint32_t w, std::uint32_t h, std::uint32_t& x) {
    std::vector<std::uint32_t> s(std::size_t(w) * h);
    for (auto& p : s) p = noise(x);
    return s;
}

// text-like detail: the same grey lines with new marks in [x0, x1) for each seed
void paint_columns(std::vector<std::uint32_t>& s, std::uint32_t w, std::uint32_t x0, std::uint32_t x1, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::uint32_t c = static_cast<std::uint32_t>(i % w);
        if (c >= x0 && c < x1) s[i] = (i / w) % 3 ? 0x00F0F0F0u : noise(x);
    }
}

std::vector<std::uint32_t> text_screen(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::vector<std::uint32_t> s(std::size_t(w) * h);
    paint_columns(s, w, 0, w, seed);
    return s;
}

TEST(KeyFrames, AKeyFrameShowsTheParticipantsPictureHoweverTheScreenChanges) {
    constexpr std::uint32_t W = 128, H = 48, P = 3;
    // how the screen changes from sweep n to the next; what changed stays
    struct way {
        const char* name;
        std::function<void(std::vector<std::uint32_t>&, std::uint32_t n)> change;
        bool codes; // its stripes' pieces grow until some are coded again
    } ways[] = {
        {"a band that moves on by its width every few sweeps",
         [](std::vector<std::uint32_t>& s, std::uint32_t n) {
             const std::uint32_t x0 = (n / 3 * 16) % W;
             paint_columns(s, W, x0, x0 + 16, n);
         },
         false},
        {"a fixed band", [](std::vector<std::uint32_t>& s, std::uint32_t n) { paint_columns(s, W, 40, 60, n); }, false},
        {"a new screen", [](std::vector<std::uint32_t>& s, std::uint32_t n) { paint_columns(s, W, 0, W, n); }, false},
        {"dots all over",
         [](std::vector<std::uint32_t>& s, std::uint32_t n) {
             std::uint32_t x = n + 5;
             for (int i = 0; i < 40; ++i) {
                 x = x * 1664525u + 1013904223u;
                 s[(x >> 8) % (W * H)] = noise(x);
             }
         },
         true},
    };
    ds::stripe_workers workers(2);
    for (const way& c : ways) {
        SCOPED_TRACE(c.name);
        session s(W, H, P, false, true);
        std::vector<std::uint32_t> screen = text_screen(W, H, 1000);
        std::size_t coded = 0;
        for (std::uint32_t n = 0; n < 60; ++n) {
            c.change(screen, n);
            s.sweep(screen);
            if (n % 6 != 5) continue;
            std::size_t now = 0;
            s.expect_key_frame_shows_the_participants(workers, &now);
            coded += now;
            for (std::uint32_t p = 0; p < P; ++p) EXPECT_LE(s.k.pieces_of(p), ds::hm::key_frames::max_pieces) << n;
        }
        if (c.codes) EXPECT_GT(coded, 0u) << "the pieces never grew too many";
        else EXPECT_EQ(coded, 0u) << "the participants' entries should have served";
    }
}

TEST(KeyFrames, TheKnownDesktopComesBackAsTheParticipantsHaveIt) {
    constexpr std::uint32_t W = 96, H = 60, P = 4;
    session s(W, H, P, true, true);
    std::vector<std::uint32_t> desktop(std::size_t(W) * H, 0x00103050u), screen;
    paint_columns(desktop, W, 0, 30, 7);
    // a window over the desktop that moves on; the rest of the screen is the desktop, which
    // changes here and there (an icon), and where the window was its content stays on the screen
    // until the desktop shows again
    for (std::uint32_t n = 0; n < 30; ++n) {
        const std::uint32_t x0 = (n * 7) % (W - 24), y0 = (n * 5) % (H - 20);
        if (n % 4 == 1) paint_columns(desktop, W, 60 + n % 20, 64 + n % 20, n);
        screen = desktop;
        for (std::size_t i = 0; i < screen.size(); ++i) {
            const std::uint32_t x = static_cast<std::uint32_t>(i % W), y = static_cast<std::uint32_t>(i / W);
            const bool in_window = x >= x0 && x < x0 + 24 && y >= y0 && y < y0 + 20;
            s.mask[i] = in_window ? 0 : ds::marker::not_shared;
            if (in_window) screen[i] = 0x00AA5500u + n + x;
        }
        s.sweep(screen);
        if (n % 5 == 4) s.expect_key_frame_shows_the_participants(ds::stripe_workers::instance());
    }
}

TEST(KeyFrames, StripesCodedFromScratchOnTheWorkersWhileTheSessionGoesOnShowTheirMoment) {
    constexpr std::uint32_t W = 128, H = 48, P = 3;
    // the recording starts in the middle of a session: nothing was followed
    session s(W, H, P, false, false);
    std::vector<std::uint32_t> screen = text_screen(W, H, 1);
    s.sweep(screen);
    paint_columns(screen, W, 0, 20, 2);
    s.sweep(screen);

    ds::stripe_workers workers(1);
    zv_test::busy_workers busy(workers);
    ASSERT_TRUE(busy.busy());
    const auto c = s.k.make(s.picture(), workers);
    EXPECT_EQ(c->coded_stripes(), P);
    const std::vector<std::uint32_t> at_the_key_frame = shown(s.participant);
    // the screen goes on changing while the stripes wait for the workers
    for (std::uint32_t n = 0; n < 4; ++n) {
        paint_columns(screen, W, 20 + 16 * n, 36 + 16 * n, 10 + n);
        s.sweep(screen);
    }
    EXPECT_FALSE(c->done());
    busy.release();
    const packets ps = c->take();
    EXPECT_TRUE(c->done());
    EXPECT_EQ(c->failure(), nullptr);
    s.k.adopt(*c);
    EXPECT_TRUE(shown(replayed(W, H, P, ps)) == at_the_key_frame) << "not the picture of the key frame's moment";

    // from here the entries are followed: the next key frame codes nothing
    paint_columns(screen, W, 100, 110, 20);
    s.sweep(screen);
    std::size_t coded = 99;
    s.expect_key_frame_shows_the_participants(workers, &coded);
    EXPECT_EQ(coded, 0u);
}

TEST(KeyFrames, AKeyFrameAskedForWhilePiecesAreStillComingCodesThoseStripesAnew) {
    constexpr std::uint32_t W = 64, H = 32, P = 2;
    session s(W, H, P, false, true);
    std::vector<std::uint32_t> screen = text_screen(W, H, 1);
    s.sweep(screen);
    // a stripe grabbed whose coding has not gone out yet; and one the grabber did not show
    std::uint32_t* mk = s.markers.data();
    std::fill(mk, mk + std::size_t(W) * H / 2, ds::marker::keep);
    s.k.stripe_markers(0, mk, W, H / 2, 0, W);
    s.k.grabbed(0);
    s.k.grabbed(1);
    const auto c = s.k.make(s.picture(), ds::stripe_workers::instance());
    EXPECT_EQ(c->coded_stripes(), P);
    EXPECT_TRUE(shown(replayed(W, H, P, c->take())) == shown(s.participant));
}

TEST(KeyFrames, WhatTheStripesKeepBetweenKeyFramesHasNoReserve) {
    // a moving band over a detailed screen: the pieces, a byte a pixel to tell which holds it, and
    // nothing beyond what they are (no coding's reserve, no copy of the picture)
    constexpr std::uint32_t W = 640, H = 360, P = 4;
    session s(W, H, P, false, false);
    std::uint32_t x = 3;
    std::vector<std::uint32_t> screen = noise_screen(W, H, x);
    s.sweep(screen);
    std::size_t key_bytes = 0;
    for (std::uint32_t n = 0; n < 6; ++n) {
        paint_columns(screen, W, 64 * n, 64 * n + 64, n);
        s.sweep(screen);
        if (n % 3 != 2) continue;
        const auto c = s.k.make(s.picture(), ds::stripe_workers::instance());
        key_bytes = bytes_of(c->take());
        s.k.adopt(*c);
    }
    EXPECT_GT(key_bytes, std::size_t(W) * H) << "a detailed screen's coding";
    EXPECT_LE(s.k.held_bytes(), std::size_t(W) * H + key_bytes + 16384);
}

TEST(KeyFrames, AStripeWhosePiecesStillShowButHoldTooManyBytesIsLetGoAndCodedAnew) {
    // noise over half the screen each sweep: every piece keeps some cells for many sweeps
    constexpr std::uint32_t W = 640, H = 96, P = 2;
    session s(W, H, P, false, true);
    std::uint32_t x = 11;
    std::vector<std::uint32_t> screen = noise_screen(W, H, x);
    std::size_t most = 0;
    for (std::uint32_t n = 0; n < 30; ++n) {
        for (std::size_t i = 0; i < screen.size(); ++i) {
            x = x * 1664525u + 1013904223u;
            if (x >> 31) screen[i] = noise(x);
        }
        s.sweep(screen);
        most = std::max(most, s.k.held_bytes());
    }
    // what the stripes' codings from black take
    ds::hm::key_frames fresh;
    const std::size_t from_black = bytes_of(fresh.make(s.picture(), ds::stripe_workers::instance())->take());
    EXPECT_LE(most, std::size_t(W) * H + 4 * from_black + 65536) << "at most four times its coding from black a stripe";
    std::size_t coded = 0;
    s.expect_key_frame_shows_the_participants(ds::stripe_workers::instance(), &coded);
    EXPECT_GT(coded, 0u);
}

TEST(KeyFrames, ATransitionSetsOnlyWhatDiffers) {
    // from {pixels, known} to {pixels, known}: the table of one cell's cases
    struct cell {
        std::uint32_t from_pixel, from_known, pixel, known;
        std::uint32_t setup, picture;
    } cases[] = {
        {5, unknown, 5, unknown, ds::marker::keep, ds::marker::keep},
        {5, unknown, 6, unknown, ds::marker::keep, 6 | ds::marker::set},
        {5, unknown, 0, unknown, ds::marker::keep, 0 | ds::marker::set},
        {5, unknown, 7, 7, 7 | ds::marker::set_desktop, ds::marker::keep},
        {5, unknown, 8, 7, 7 | ds::marker::set_desktop, 8 | ds::marker::set},
        {7, 7, 7, 7, ds::marker::keep, ds::marker::keep},
        {8, 7, 9, 7, ds::marker::keep, 9 | ds::marker::set},
        {7, 7, 5, unknown, ds::marker::keep, 5 | ds::marker::set},
    };
    for (const cell& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from_pixel << "/" << c.from_known << " -> " << c.pixel << "/" << c.known);
        ds::hm::stripe_transition t;
        ds::hm::make_transition(&c.from_pixel, &c.from_known, &c.pixel, &c.known, 1, t);
        EXPECT_EQ(t.setup[0], c.setup);
        EXPECT_EQ(t.picture[0], c.picture);
        EXPECT_EQ(t.changed, (c.setup != ds::marker::keep || c.picture != ds::marker::keep) ? 1u : 0u);
    }
}

} // namespace
