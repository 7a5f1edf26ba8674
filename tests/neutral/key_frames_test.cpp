// The recorder's key frames from the picture the guests have: decoded from a new picture as a
// player decodes a recording, they give that picture and its known desktop. A later key frame of
// a screen that changed little takes its stripes' bases again and codes only the change; a stripe
// that changed much is coded from scratch and becomes its new base.
#include "engine/color.hpp"
#include "engine/host/key_frames.hpp"
#include "engine/multipart.hpp"
#include "engine/picture_frame.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t W = 96, H = 60, P = 4;
constexpr std::uint32_t unknown = 0xFF654321; // the host's word for a pixel the guests do not know

struct host_picture {
    std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(W * H), known;
    ds::guests_picture view() const {
        ds::guests_picture p;
        p.width = W, p.height = H, p.parts = P;
        p.pixels = pixels.data();
        p.known_desktop = known.empty() ? nullptr : known.data();
        return p;
    }
};

// a picture with text-like detail, different for each `seed`
void paint(host_picture& h, std::uint32_t seed) {
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint32_t i = 0; i < W * H; ++i) {
        x = x * 1664525u + 1013904223u;
        h.pixels[i] = (i % W < 40) ? 0x00204060u + (i / W) : (x >> 8) & 0x00F0F0F0u;
    }
}

// what a player makes of a key frame: a new picture, then the packets in order
struct player_picture {
    ds::picture_frame frame;
    explicit player_picture(const std::vector<std::vector<unsigned char>>& packets) {
        frame.set_image_metrics(W, H, P);
        for (const auto& p : packets) apply(p);
    }
    void apply(const std::vector<unsigned char>& packet) {
        ds::mpp_reader reader(packet.data(), packet.size());
        for (ds::mpp_part e; reader.next(e);) {
            if (e.size == 0) continue;
            zbk::raw_vector<unsigned char> decoded;
            ppmd::uncompress(e.data, e.data + e.size, decoded);
            ASSERT_TRUE(frame.apply_part(e.index, decoded.data(), decoded.size()));
        }
    }
    std::vector<std::uint32_t> shown() const {
        std::vector<std::uint32_t> out(frame.pixels());
        for (auto& p : out) p &= 0x00FFFFFFu;
        return out;
    }
    // the known desktop as the next stripes read it: every pixel taken from it
    std::vector<std::uint32_t> known_desktop() {
        for (std::uint32_t part = 0; part < P; ++part) {
            const ds::image_metrics m(W, H, P, part);
            std::vector<std::uint32_t> markers(m.part_cells() + 1, ds::marker::from_desktop);
            ds::rect_encoding encoder(W, static_cast<std::uint32_t>(m.part_rows()));
            auto* bytes = reinterpret_cast<unsigned char*>(markers.data());
            const std::size_t n = encoder.encode(markers.data(), bytes);
            frame.apply_part(static_cast<std::uint8_t>(part), bytes, n);
        }
        return shown();
    }
};

std::size_t bytes_of(const std::vector<std::vector<unsigned char>>& packets) {
    std::size_t n = 0;
    for (const auto& p : packets) n += p.size();
    return n;
}

TEST(KeyFrames, ThePictureComesBackWholeFromANewOne) {
    host_picture h;
    paint(h, 1);
    ds::hm::key_frames k;
    const auto first = k.make(h.view());
    EXPECT_EQ(k.new_bases(), P);
    EXPECT_EQ(player_picture(first).shown(), h.pixels);

    // a small change: the bases again and the change, coded alone
    for (std::uint32_t y = 10; y < 30; ++y)
        for (std::uint32_t x = 50; x < 60; ++x) h.pixels[y * W + x] = 0x00E03030u;
    const auto second = k.make(h.view());
    EXPECT_EQ(k.new_bases(), 0u);
    EXPECT_EQ(second.size(), first.size() + 1) << "the bases, then one packet of what changed";
    EXPECT_LT(bytes_of(second) - bytes_of(first), bytes_of(first) / 4);
    EXPECT_EQ(player_picture(second).shown(), h.pixels);

    // a new screen: every stripe from scratch
    paint(h, 2);
    const auto third = k.make(h.view());
    EXPECT_EQ(k.new_bases(), P);
    EXPECT_EQ(third.size(), first.size());
    EXPECT_EQ(player_picture(third).shown(), h.pixels);

    // black stays black
    std::fill(h.pixels.begin(), h.pixels.end(), 0u);
    EXPECT_EQ(player_picture(k.make(h.view())).shown(), h.pixels);
}

TEST(KeyFrames, TheKnownDesktopComesBackAsTheGuestsHaveIt) {
    host_picture h;
    paint(h, 3);
    h.known.assign(W * H, unknown);
    // the desktop seen at the left, partly covered by a window since, and known nowhere else
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < 30; ++x) h.known[y * W + x] = 0x00103050u + y;
    for (std::uint32_t y = 20; y < 40; ++y)
        for (std::uint32_t x = 10; x < 20; ++x) h.pixels[y * W + x] = 0x00AA5500u;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < 30; ++x)
            if (!(y >= 20 && y < 40 && x >= 10 && x < 20)) h.pixels[y * W + x] = h.known[y * W + x];
    const auto expect_known = [&](player_picture& p) {
        const std::vector<std::uint32_t> known = p.known_desktop();
        std::size_t wrong = 0;
        for (std::uint32_t i = 0; i < W * H; ++i) wrong += h.known[i] != unknown && known[i] != h.known[i];
        return wrong;
    };
    ds::hm::key_frames k;
    {
        player_picture p(k.make(h.view()));
        EXPECT_EQ(p.shown(), h.pixels);
        EXPECT_EQ(expect_known(p), 0u);
    }
    // more of the desktop known, and the window gone from over it
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 30; x < 36; ++x) h.known[y * W + x] = h.pixels[y * W + x] = 0x00305010u;
    for (std::uint32_t y = 20; y < 40; ++y)
        for (std::uint32_t x = 10; x < 20; ++x) h.pixels[y * W + x] = h.known[y * W + x];
    {
        player_picture p(k.make(h.view()));
        EXPECT_EQ(k.new_bases(), 0u);
        EXPECT_EQ(p.shown(), h.pixels);
        EXPECT_EQ(expect_known(p), 0u);
    }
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
