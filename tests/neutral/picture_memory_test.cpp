// A picture's memory: this executable replaces the global operator new so that it counts the
// bytes held (and the most held at once), and so that, while a test asks for it, every allocation
// above a size fails as it does in a 32-bit process whose address space is cut up. A larger
// picture lets go of the old one before it is made, so rising sizes never hold two at once; a
// refused one leaves no picture (no size, no pixels, no parts to go into), the failure is the
// ds::exception a refused picture gives, and the next picture that can be had is taken.
#include "engine/color.hpp"
#include "engine/display/display_model.hpp"
#include "engine/image_packet.hpp"
#include "engine/picture_frame.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"
#include "support/frame_display.hpp"
#include "support/helpers.hpp"
#include "support/mpp_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> refusing{false};
constexpr std::size_t refused_above = 32u << 20; // a normal frame's vectors stay below it

// the bytes the program holds through operator new, and the most it held since the last reset;
// each block's size is kept in a head before it
std::atomic<std::size_t> live{0}, peak{0};
constexpr std::size_t head = alignof(std::max_align_t);

void* allocate(std::size_t n) {
    if (refusing.load(std::memory_order_relaxed) && n > refused_above) throw std::bad_alloc();
    auto* p = static_cast<unsigned char*>(std::malloc(head + n));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(p) = n;
    const std::size_t now = live += n;
    for (std::size_t was = peak.load(); now > was && !peak.compare_exchange_weak(was, now);) {
    }
    return p + head;
}

void release(void* block) {
    if (!block) return;
    unsigned char* p = static_cast<unsigned char*>(block) - head;
    live -= *reinterpret_cast<std::size_t*>(p);
    std::free(p);
}

// while it lives, the large allocations fail
struct refused_memory {
    refused_memory() { refusing = true; }
    ~refused_memory() { refusing = false; }
};

} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

constexpr std::uint32_t W = 64, H = 30, parts = 3; // stripes of 10 rows
constexpr std::uint32_t big_w = 8192, big_h = 4096;  // 128 MiB for each of the frame's vectors

using zv_test::filled_stripe;


std::uint32_t colour_at(const ds::picture_frame& f, std::uint32_t x, std::uint32_t y) {
    return f.pixels()[std::size_t(y) * f.width() + x] & 0xFFFFFF;
}

// no picture: no size, no parts, no memory, and nothing a part could go into
void expect_no_picture(ds::picture_frame& f) {
    EXPECT_EQ(f.width(), 0u);
    EXPECT_EQ(f.height(), 0u);
    EXPECT_EQ(f.parts(), 0u);
    EXPECT_EQ(f.pixels().size(), 0u);
    EXPECT_EQ(f.pixels().capacity(), 0u);
    EXPECT_FALSE(f.metrics_of(0));
    const auto stripe = filled_stripe(W, 10, 0x00BB00);
    EXPECT_FALSE(f.apply_part(0, stripe.data(), stripe.size()));
}

// A peer announces a picture a row short of the largest, then the largest: the memory of the
// second is made once the first's is given back. (Before, the frame held both: twice as much.)
TEST(PictureMemory, ALargerPictureIsMadeOnlyOnceTheOldOneIsGone) {
    ds::picture_frame f;
    f.set_image_metrics(big_w, big_h - 1, 8);
    const std::size_t held = live.load();
    peak = held;
    f.set_image_metrics(big_w, big_h, 8);
    // the new picture is a row (64 KiB) larger than the old one
    const std::size_t most = peak.load();
    EXPECT_LE(most, held + (1u << 20)) << "the most held while the larger picture was made: " << (most >> 20)
                                        << " MiB, " << (held >> 20) << " MiB before";
    EXPECT_EQ(f.pixels().size(), std::size_t(big_w) * big_h);
    // a smaller one fits the vectors there are: no memory at all
    peak = live.load();
    const std::size_t before = live.load();
    f.set_image_metrics(big_w, big_h - 1, 8);
    EXPECT_LE(peak.load(), before + (1u << 20));
}

TEST(PictureMemory, ARefusedPictureLeavesNoPictureAndTheNextOneIsTaken) {
    ds::picture_frame f;
    f.set_image_metrics(W, H, parts);
    const auto red = filled_stripe(W, 10, 0xAA0000);
    ASSERT_TRUE(f.apply_part(0, red.data(), red.size()));
    {
        refused_memory refused;
        const std::wstring why = zv_test::message_of([&] {
            try {
                f.set_image_metrics(big_w, big_h, 8);
            } catch (const std::bad_alloc&) {
                throw ds::exception(L"std::bad_alloc left the frame");
            }
        });
        EXPECT_NE(why.find(L"no memory for a picture of 8192 x 4096 pixels"), std::wstring::npos) << zv_test::narrow(why);
    }
    expect_no_picture(f);
    // a size no picture has changes nothing, the empty frame stays empty
    EXPECT_THROW(f.set_image_metrics(W, 0, parts), ds::exception);
    expect_no_picture(f);
    // the next full image the memory suffices for is taken, black
    f.set_image_metrics(2 * W, 2 * H, 6);
    EXPECT_EQ(f.width(), 2 * W);
    EXPECT_EQ(f.pixels().size(), std::size_t(4) * W * H);
    EXPECT_EQ(colour_at(f, 7, 5), 0u);
    const auto green = filled_stripe(2 * W, 10, 0x00BB00);
    ASSERT_TRUE(f.apply_part(5, green.data(), green.size()));
    EXPECT_EQ(colour_at(f, 7, 55), 0x00BB00u);
}

// The model's view goes with the frame, so the window's half paints nothing and maps no point;
// the window was fitted once, so the next picture only resizes.
TEST(PictureMemory, TheDisplayModelShowsNoPictureWhenThePictureIsRefused) {
    ds::display_model m;
    ASSERT_TRUE(m.set_image_metrics(W, H, parts).first);
    m.view().scroll = {5, 3};
    m.set_client(ds::rect(0, 0, 20, 20));
    {
        refused_memory refused;
        EXPECT_THROW(m.set_image_metrics(big_w, big_h, 8), ds::exception);
    }
    EXPECT_EQ(m.view().image_width, 0u);
    EXPECT_EQ(m.view().image_height, 0u);
    EXPECT_EQ(m.view().scroll.x, 0);
    EXPECT_EQ(m.view().scroll.y, 0);
    EXPECT_EQ(m.parts(), 0u);
    expect_no_picture(m.frame());
    EXPECT_FALSE(m.view().shown_picture());
    EXPECT_EQ(m.view().locate({3, 3}), ds::picture_spot{});
    const auto stripe = filled_stripe(W, 10, 0x0000CC);
    EXPECT_FALSE(m.apply_part(0, stripe.data(), stripe.size()));
    m.add_dirty(ds::rect(0, 0, 4, 4)); // a pointer drawn meanwhile
    const ds::display_model::metrics_change next = m.set_image_metrics(W, H, parts);
    EXPECT_FALSE(next.first);
    EXPECT_TRUE(next.resized);
    EXPECT_EQ(m.view().image_width, W);
    EXPECT_EQ(m.frame().pixels().size(), std::size_t(W) * H);
}

std::vector<unsigned char> one_part_packet(std::uint32_t colour) {
    std::vector<unsigned char> mpp{0};
    const auto stripe = filled_stripe(W, 10, colour);
    zbk::raw_vector<unsigned char> coded;
    ppmd::compress(stripe.data(), stripe.data() + stripe.size(), coded);
    for (int i = 0; i < 4; ++i) mpp.push_back(static_cast<unsigned char>(coded.size() >> (8 * i)));
    mpp.push_back(0);
    mpp.insert(mpp.end(), coded.begin(), coded.end());
    return mpp;
}

// The guest's and the player's route: the refused full image ends that picture with its reason
// and gives no parts; packets meant for it or for the picture before draw nothing until the next
// full image, which is drawn.
TEST(PictureMemory, ARefusedFullImageEndsThatPictureClearlyAndTheDisplayGoesOn) {
    zv_test::frame_display d;
    std::wstring why;
    const ds::image_packet_picture old = ds::take_full_image(d, W, H, parts, why);
    ASSERT_EQ(why, L"");
    ds::image_packet_picture refused_picture;
    {
        refused_memory refused;
        refused_picture = ds::take_full_image(d, big_w, big_h, 8, why);
    }
    EXPECT_EQ(refused_picture.parts, 0u);
    EXPECT_NE(why.find(L"no memory"), std::wstring::npos) << zv_test::narrow(why);
    expect_no_picture(d.frame);

    const std::vector<unsigned char> mpp = one_part_packet(0x0000CC);
    for (const ds::image_packet_picture& p : {refused_picture, old})
        ds::decode_image_packet(mpp.data(), mpp.size(), p, d, nullptr, "test");
    EXPECT_TRUE(d.parts_drawn.empty());
    expect_no_picture(d.frame);

    const ds::image_packet_picture next = ds::take_full_image(d, W, H, parts, why);
    ASSERT_EQ(why, L"");
    ds::decode_image_packet(mpp.data(), mpp.size(), next, d, nullptr, "test");
    EXPECT_EQ(d.parts_drawn, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(colour_at(d.frame, 7, 3), 0x0000CCu);
    EXPECT_EQ(colour_at(d.frame, 7, 13), 0u);
}

} // namespace
