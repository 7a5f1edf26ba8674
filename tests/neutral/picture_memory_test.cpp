// A picture whose memory the system refuses: this executable replaces the global operator new so
// that, while a test asks for it, every allocation above a size fails as it does in a 32-bit
// process whose address space is cut up. The picture then keeps its size and pixels, the failure
// is the ds::exception a refused picture gives, and the parts that follow go into the old picture.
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

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> refusing{false};
constexpr std::size_t refused_above = 32u << 20; // a normal frame's vectors stay below it

void* allocate(std::size_t n) {
    if (refusing.load(std::memory_order_relaxed) && n > refused_above) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

constexpr std::uint32_t W = 64, H = 30, parts = 3; // stripes of 10 rows
constexpr std::uint32_t big_w = 8192, big_h = 4096;  // 128 MiB for each of the frame's vectors

using zv_test::filled_stripe;


std::uint32_t colour_at(const ds::picture_frame& f, std::uint32_t x, std::uint32_t y) {
    return f.pixels()[std::size_t(y) * f.width() + x] & 0xFFFFFF;
}

// the frame is the W x H picture with stripe 0 filled `first` and stripe 2 `last`
void expect_old_picture(const ds::picture_frame& f, std::uint32_t first, std::uint32_t last) {
    ASSERT_EQ(f.width(), W);
    ASSERT_EQ(f.height(), H);
    ASSERT_EQ(f.parts(), parts);
    ASSERT_EQ(f.pixels().size(), std::size_t(W) * H);
    for (std::uint32_t y = 0; y < H; ++y) EXPECT_EQ(colour_at(f, 7, y), y < 10 ? first : y >= 20 ? last : 0u) << y;
}

TEST(PictureMemory, ARefusedPictureLeavesTheFrameWholeAndTheNextPartGoesIntoIt) {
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
    expect_old_picture(f, 0xAA0000, 0);
    // the next part of the old picture is applied within it, its last stripe's rows
    const auto green = filled_stripe(W, 10, 0x00BB00);
    ASSERT_TRUE(f.apply_part(2, green.data(), green.size()));
    expect_old_picture(f, 0xAA0000, 0x00BB00);
    // an index of the refused picture only is none of the old one's
    EXPECT_FALSE(f.apply_part(7, green.data(), green.size()));
    // the next full image the memory suffices for is taken
    f.set_image_metrics(2 * W, 2 * H, 6);
    EXPECT_EQ(f.width(), 2 * W);
    EXPECT_EQ(f.pixels().size(), std::size_t(4) * W * H);
    EXPECT_EQ(colour_at(f, 7, 5), 0u);
}

// the model's view keeps the old size too, so the window's half paints what the frame holds
TEST(PictureMemory, TheDisplayModelKeepsItsViewWhenThePictureIsRefused) {
    ds::display_model m;
    m.set_image_metrics(W, H, parts);
    m.view().scroll = {5, 3};
    {
        refused_memory refused;
        EXPECT_THROW(m.set_image_metrics(big_w, big_h, 8), ds::exception);
    }
    EXPECT_EQ(m.view().image_width, W);
    EXPECT_EQ(m.view().image_height, H);
    EXPECT_EQ(m.view().scroll.x, 5);
    EXPECT_EQ(m.frame().width(), W);
    EXPECT_EQ(m.parts(), parts);
}

// The guest's and the player's route: the refused full image ends that picture with its reason,
// gives no parts (nothing is drawn until the next full image), and the display keeps the old
// picture, which a packet for it still fills.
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
    expect_old_picture(d.frame, 0, 0);

    std::vector<unsigned char> mpp{0};
    const auto stripe = filled_stripe(W, 10, 0x0000CC);
    zbk::raw_vector<unsigned char> coded;
    ppmd::compress(stripe.data(), stripe.data() + stripe.size(), coded);
    for (int i = 0; i < 4; ++i) mpp.push_back(static_cast<unsigned char>(coded.size() >> (8 * i)));
    mpp.push_back(0);
    mpp.insert(mpp.end(), coded.begin(), coded.end());
    // a packet after the refused one has nothing to go into
    ds::decode_image_packet(mpp.data(), mpp.size(), refused_picture, d, nullptr, "test");
    EXPECT_TRUE(d.parts_drawn.empty());
    // one for the picture the display holds is drawn into it
    ds::decode_image_packet(mpp.data(), mpp.size(), old, d, nullptr, "test");
    EXPECT_EQ(d.parts_drawn, (std::vector<std::uint8_t>{0}));
    expect_old_picture(d.frame, 0x0000CC, 0);
}

} // namespace
