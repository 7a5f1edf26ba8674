// The platform-neutral half of the displays: where the picture sits in the window and how points
// map both ways, the frame rebuilt from outside stripes, the redraw throttle, the control
// monitor's geometry, and the pointer drawer's bookkeeping.
#include "engine/color.hpp"
#include "engine/display/display_model.hpp"
#include "engine/display/monitor_geometry.hpp"
#include "engine/display/mouse_drawer.hpp"
#include "engine/display/pointer_window_layout.hpp"
#include "engine/image_packet.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/timer.hpp"
#include "support/frame_display.hpp"
#include "support/helpers.hpp"
#include "support/mpp_builder.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv_test::message_of;
using zv_test::filled_stripe;
using ds::rect;

// The client area starts at the origin, so cw and ch are both its size and its right and bottom
// edges. The scroll keeps its default; a test that needs another sets it on the result.
ds::display_view view(std::uint32_t w, std::uint32_t h, std::int32_t cw, std::int32_t ch, std::uint32_t mode) {
    ds::display_view v;
    v.image_width = w;
    v.image_height = h;
    v.client = rect(0, 0, cw, ch);
    v.mode = mode;
    return v;
}

// The four edges are streamed because a bare mismatch would not show which side of the actual
// rectangle is off.
void expect_rect(const rect& r, std::int32_t l, std::int32_t t, std::int32_t ri, std::int32_t b) {
    EXPECT_EQ(r, rect(l, t, ri, b)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

// what goes to std::cerr while it lives
struct cerr_capture {
    // The text must stay declared above the saved buffer: members are initialised in order, and
    // the next one already hands this stream's buffer to std::cerr.
    std::ostringstream text;
    std::streambuf* before = std::cerr.rdbuf(text.rdbuf());
    // Putting the old buffer back here comes before the text is destroyed, so std::cerr never
    // points at a dead buffer. Captures that overlap must end in reverse order, or the wrong
    // buffer is put back.
    ~cerr_capture() { std::cerr.rdbuf(before); }
};

TEST(DisplayGeometry, APictureThatFitsIsCentredWithBlackBandsInEitherMode) {
    for (const std::uint32_t mode : {ds::draw_mode::one_to_one, ds::draw_mode::scaled}) {
        // The margins are (1000 - 800) / 2 = 100 across and (700 - 600) / 2 = 50 down, which give
        // every number below.
        const auto v = view(800, 600, 1000, 700, mode);
        ASSERT_TRUE(v.fits());
        expect_rect(v.picture_rect(), 100, 50, 900, 650);
        // The top and bottom bands take the full width and the side bands only the picture's
        // height, so no two overlap and together with the picture they cover the client area. The
        // order is top, left, right, bottom.
        const auto bands = v.bands();
        ASSERT_EQ(bands.size(), 4u);
        expect_rect(bands[0], 0, 0, 1000, 50);
        expect_rect(bands[1], 0, 50, 100, 650);
        expect_rect(bands[2], 900, 50, 1000, 650);
        expect_rect(bands[3], 0, 650, 1000, 700);
        EXPECT_EQ(v.to_image_point({100, 50}), (ds::point{0, 0}));
        // A picture that fits is only shifted by the margins, without the growth that a scaled
        // rectangle gets.
        expect_rect(v.image_to_window(rect(0, 0, 800, 10)), 100, 50, 900, 60);
    }
}

TEST(DisplayGeometry, PointsMapFromWindowToImage) {
    struct row {
        std::uint32_t w, h;
        std::int32_t cw, ch;
        std::uint32_t mode;
        ds::offset scroll;
        std::int32_t x, y;
        ds::point expected;
    };
    // In the scaled rows a window point is multiplied by picture size over client size: 400 * 1600
    // / 800 = 800. In the one to one rows the margin is taken off and the scroll added: 100 - 100
    // + 0 = 0 across, 0 + 30 = 30 down.
    const row rows[] = {
        {1600, 1200, 800, 600, ds::draw_mode::scaled, {}, 400, 300, {800, 600}},
        // the scale is no whole number: 1920 / 1000 must not become 1
        {1920, 1080, 1000, 600, ds::draw_mode::scaled, {}, 500, 300, {960, 540}},
        {1600, 1200, 800, 600, ds::draw_mode::one_to_one, {100, 0}, 0, 0, {100, 0}},
        // wider than the picture, lower than it: centred across, scrolled down
        {800, 1200, 1000, 600, ds::draw_mode::one_to_one, {0, 30}, 100, 0, {0, 30}},
        // outside the picture: not clamped
        {800, 600, 1000, 700, ds::draw_mode::scaled, {}, 0, 0, {-100, -50}},
    };
    for (const row& r : rows) {
        auto v = view(r.w, r.h, r.cw, r.ch, r.mode);
        v.scroll = r.scroll;
        const ds::point p = v.to_image_point({r.x, r.y});
        EXPECT_EQ(p, r.expected) << r.w << "x" << r.h << " in " << r.cw << "x" << r.ch << ": " << p.x << "," << p.y;
    }
}

// Whether a point of the window lies on the picture the participant sees, and the nearest point
// of the picture shown: a participant's press acts only on the picture, his release at the
// nearest point of it.
TEST(DisplayGeometry, APointIsOnThePictureOnlyWhereThePictureShows) {
    // The nearest point is in picture pixels and is checked for every row, so a point off the
    // picture must still give a usable position inside it.
    struct row {
        const char* what;
        std::uint32_t w, h;
        std::int32_t cw, ch;
        std::uint32_t mode;
        ds::offset scroll;
        std::int32_t x, y;
        bool on;
        ds::point nearest;
    };
    constexpr auto scaled = ds::draw_mode::scaled, one = ds::draw_mode::one_to_one;
    // The nearest point is the window point brought back to the shown part and then mapped. In the
    // right band 1500 - 400 = 1100 becomes 799. Scaled by two, the last window column 799 maps to
    // 1598, so a point beyond the window also ends at 1598 and not at 1599. Scrolled by 100, 850
    // goes back to 799 and gives 899. In the row scaled across only, each axis has its own scale:
    // 690 * 600 / 700 is 591 after rounding down.
    const row rows[] = {
        // 800 x 600 centred in 1600 x 1000 at (400, 200), in either mode
        {"the band right of it", 800, 600, 1600, 1000, scaled, {}, 1500, 500, false, {799, 300}},
        {"the band left of it", 800, 600, 1600, 1000, one, {}, 10, 500, false, {0, 300}},
        {"the band above it", 800, 600, 1600, 1000, scaled, {}, 500, 199, false, {100, 0}},
        {"the band below it", 800, 600, 1600, 1000, one, {}, 500, 800, false, {100, 599}},
        {"its first pixel", 800, 600, 1600, 1000, scaled, {}, 400, 200, true, {0, 0}},
        {"its last pixel", 800, 600, 1600, 1000, one, {}, 1199, 799, true, {799, 599}},
        {"beyond the window", 800, 600, 1600, 1000, scaled, {}, -300, 5000, false, {0, 599}},
        // scaled down over the whole client area, also where it is wider than the picture
        {"scaled", 1600, 1200, 800, 600, scaled, {}, 400, 300, true, {800, 600}},
        {"scaled, its last pixel", 1600, 1200, 800, 600, scaled, {}, 799, 599, true, {1598, 1198}},
        {"scaled, beyond the window", 1600, 1200, 800, 600, scaled, {}, 800, -1, false, {1598, 0}},
        {"scaled across only", 1600, 600, 800, 700, scaled, {}, 10, 690, true, {20, 591}},
        // one to one, scrolled: the part the window shows
        {"scrolled", 1600, 1200, 800, 600, one, {100, 50}, 0, 0, true, {100, 50}},
        {"scrolled, beyond the window", 1600, 1200, 800, 600, one, {100, 50}, 850, 10, false, {899, 60}},
        {"scrolled down, the band left", 800, 1200, 1000, 600, one, {0, 30}, 50, 100, false, {0, 130}},
        {"scrolled down, on it", 800, 1200, 1000, 600, one, {0, 30}, 150, 100, true, {50, 130}},
        {"scrolled down, the band right", 800, 1200, 1000, 600, one, {0, 30}, 900, 0, false, {799, 30}},
    };
    for (const row& r : rows) {
        auto v = view(r.w, r.h, r.cw, r.ch, r.mode);
        v.scroll = r.scroll;
        const ds::picture_spot s = v.locate({r.x, r.y});
        EXPECT_EQ(s.on_picture, r.on) << r.what;
        EXPECT_EQ(s.image, r.nearest) << r.what << ": " << s.image.x << "," << s.image.y;
    }
    // no picture yet, or no client area: nothing shows
    EXPECT_EQ(view(0, 0, 800, 600, scaled).locate({10, 10}), ds::picture_spot{});
    EXPECT_EQ(view(800, 600, 0, 0, one).locate({0, 0}), ds::picture_spot{});
}

TEST(DisplayGeometry, AMinimisedWindowHasNoImagePointAndDividesNothingByZero) {
    for (const std::uint32_t mode : {ds::draw_mode::one_to_one, ds::draw_mode::scaled}) {
        const auto v = view(1920, 1080, 0, 0, mode);
        // The scale would divide by the client size, which is zero here, so the result is the
        // marker no_position and not a point that could be taken for a real one.
        EXPECT_EQ(v.to_image_point({10, 10}), ds::no_position);
    }
}

TEST(DisplayGeometry, ScaledRectanglesGrowByTwoPixelsIntoTheWindow) {
    const auto v = view(1600, 1200, 800, 600, ds::draw_mode::scaled);
    // At half size the rectangle becomes 0, 50, 800, 100 and then grows by two on each side, even
    // past the window's edge at -2 and 802.
    expect_rect(v.image_to_window(rect(0, 100, 1600, 200)), -2, 48, 802, 102);
    // The way back is the plain scale by two, with no growth.
    expect_rect(v.window_to_image(rect(1, 1, 3, 3)), 2, 2, 6, 6);
}

TEST(DisplayGeometry, OnlyModesZeroAndOneAreKnownOnceThePictureDoesNotFit) {
    EXPECT_EQ(message_of([] { view(1600, 1200, 800, 600, 7).window_to_image(rect(0, 0, 1, 1)); }), L"Invalid draw_mode!");
    EXPECT_EQ(message_of([] { view(1600, 1200, 800, 600, 7).image_to_window(rect(0, 0, 1, 1)); }), L"Invalid draw_mode!");
    EXPECT_EQ(message_of([] { ds::plan_paint(view(1600, 1200, 800, 600, 7), rect(0, 0, 10, 10)); }), L"Invalid draw_mode!");
    // A picture of 100 x 100 fits the window, so the mode is not looked at and even 7 goes
    // through. message_of gives this text when nothing was thrown.
    EXPECT_EQ(message_of([] { view(100, 100, 800, 600, 7).window_to_image(rect(0, 0, 1, 1)); }), L"(no exception)");
}

TEST(DisplayGeometry, ScrollingClampsToThePartOfThePictureOutsideTheWindow) {
    auto v = view(1600, 1200, 800, 600, ds::draw_mode::one_to_one);
    // The furthest scroll is picture less client: 1600 - 800 = 800 across and 1200 - 600 = 600
    // down. Each pair holds the scroll asked for and the one that must remain.
    const std::pair<ds::offset, ds::offset> cases[] = {
        {{-500, 0}, {0, 0}}, {{5000, 5000}, {800, 600}}, {{300, 20}, {300, 20}}};
    for (const auto& [asked, clamped] : cases) {
        v.scroll = asked;
        v.clamp_scroll();
        EXPECT_EQ(v.scroll, clamped) << asked.x << "," << asked.y;
    }
    // A picture smaller than the window has nothing outside it, so the limit is zero and not the
    // negative 800 - 1000.
    auto small = view(800, 600, 1000, 700, ds::draw_mode::one_to_one);
    small.scroll = {50, 50};
    small.clamp_scroll();
    EXPECT_EQ(small.scroll, (ds::offset{0, 0}));
}

TEST(DisplayGeometry, APaintDrawsTheBandsItMeetsAndThePictureBehindIt) {
    // one to one and centred: the band on the left and the picture's corner
    const auto centred = ds::plan_paint(view(800, 600, 1000, 700, ds::draw_mode::scaled), rect(50, 40, 150, 80));
    // The paint rectangle is cut against each band: the top band ends at row 50 and the left one
    // at column 100. The right and bottom bands are not met and must not leave empty entries.
    ASSERT_EQ(centred.black.size(), 2u);
    expect_rect(centred.black[0], 50, 40, 150, 50);
    expect_rect(centred.black[1], 50, 50, 100, 80);
    // The view is in scaled mode, but the picture fits, so the plan is a plain copy and no
    // stretch. The copy begins at the picture's own corner, hence the source offset 0, 0.
    ASSERT_TRUE(centred.copy_to);
    expect_rect(*centred.copy_to, 100, 50, 150, 80);
    EXPECT_EQ(centred.copy_from, (ds::offset{0, 0}));
    EXPECT_FALSE(centred.stretch_to);

    // one to one and scrolled
    auto scrolled_view = view(1600, 1200, 800, 600, ds::draw_mode::one_to_one);
    scrolled_view.scroll = {100, 200};
    const auto scrolled = ds::plan_paint(scrolled_view, rect(10, 10, 20, 20));
    EXPECT_TRUE(scrolled.black.empty());
    ASSERT_TRUE(scrolled.copy_to);
    // The source is the paint corner plus the scroll: 10 + 100 and 10 + 200.
    EXPECT_EQ(scrolled.copy_from, (ds::offset{110, 210}));

    // scaled: the paint rectangle stretched from its share of the picture
    const auto stretched = ds::plan_paint(view(1600, 1200, 800, 600, ds::draw_mode::scaled), rect(0, 0, 800, 300));
    // Both axes are scaled by two, so the upper half of the window, 800 x 300, takes 1600 x 600 of
    // the picture.
    ASSERT_TRUE(stretched.stretch_to);
    expect_rect(stretched.stretch_from, 0, 0, 1600, 600);
    // a sliver still takes a pixel
    const auto sliver = ds::plan_paint(view(1600, 1200, 1599, 600, ds::draw_mode::scaled), rect(0, 0, 1, 300));
    // One window column stands for 1600 / 1599 of a picture column, so the source width sits right
    // at the edge of rounding down to nothing.
    EXPECT_GE(sliver.stretch_from.width(), 1);
}

TEST(DisplayGeometry, TheFirstPictureCentresTheWindowOrMaximisesIt) {
    // The two sizes 208 x 130 and 200 x 100 differ by a border of 8 x 30. With it the picture
    // needs 1288 x 1054, more than the 1280 x 1024 there is, so the window is maximised.
    const auto fit = ds::fit_window(1280, 1024, {208, 130}, {200, 100}, {1280, 1024});
    EXPECT_TRUE(fit.maximise);
    const auto centred = ds::fit_window(800, 600, {208, 130}, {200, 100}, {1920, 1080});
    EXPECT_FALSE(centred.maximise);
    // The border is added to the picture: 800 + 8 and 600 + 30. The position is half of what is
    // left over: (1920 - 808) / 2 = 556 and (1080 - 630) / 2 = 225.
    EXPECT_EQ(centred.size.cx, 808);
    EXPECT_EQ(centred.size.cy, 630);
    EXPECT_EQ(centred.position, (ds::basic_point<std::int32_t>{556, 225}));
}

// ---- the frame model


std::uint32_t pixel(const ds::display_model& m, std::uint32_t x, std::uint32_t y) {
    // Pixels lie row after row with the frame's width as the stride. The top byte is masked off,
    // so the tests compare the 24 bits of colour alone.
    return m.frame().pixels()[std::size_t(y) * m.frame().width() + x] & 0xFFFFFF;
}

TEST(DisplayModel, MetricsNoHostCanSendAreRefusedBeforeAnythingChanges) {
    ds::display_model m;
    EXPECT_EQ(message_of([&] { m.set_image_metrics(1280, 8, 10); }),
              L"Host sent a value for image parts greater than the total height. Height was 8, image parts was 10!");
    // The cases are no parts at all, a side of 16385 in either direction, an empty width, and
    // 16384 x 16384, which would be 268435456 pixels. The first entry is spelled as a tuple to
    // give the braced ones after it their type.
    for (const auto& [w, h, p] : {std::tuple{1280u, 1024u, 0u}, {16385u, 10u, 1u}, {10u, 16385u, 1u}, {0u, 10u, 1u},
                                  {16384u, 16384u, 16u}}) {
        // The copies in the capture are needed because a lambda cannot portably capture structured
        // bindings by name before C++20.
        EXPECT_NE(message_of([&, w = w, h = h, p = p] { m.set_image_metrics(w, h, p); }), L"(no exception)")
            << w << "x" << h << "/" << p;
    }
    // A refused call must leave no trace, otherwise later stripes would be laid out by metrics
    // that the frame was never made for.
    EXPECT_EQ(m.view().image_width, 0u);
    EXPECT_EQ(m.parts(), 0u);

    // The first accepted picture counts as a change of size too, from 0 x 0. The same metrics
    // again set neither flag.
    const auto first = m.set_image_metrics(1280, 1024, 10);
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.resized);
    const auto again = m.set_image_metrics(1280, 1024, 10);
    EXPECT_FALSE(again.first);
    EXPECT_FALSE(again.resized);
}

TEST(DisplayModel, StripesAreDecodedIntoTheFrameWithTheLastPartsRemainder) {
    ds::display_model m;
    m.set_image_metrics(6, 10, 3); // rows 3, 3 and 4
    const auto last = filled_stripe(6, 4, 0x123456);
    // A stripe starts at its index times the common height, 2 * 3 = 6, and the last one also takes
    // the remainder, so it ends at row 10.
    const auto r = m.apply_part(2, last.data(), last.size());
    ASSERT_TRUE(r);
    expect_rect(*r, 0, 6, 6, 10);
    for (std::uint32_t y = 0; y < 10; ++y) EXPECT_EQ(pixel(m, 5, y), y >= 6 ? 0x123456u : 0u) << y;
    // a new picture of the same size clears the frame
    m.set_image_metrics(6, 10, 3);
    EXPECT_EQ(pixel(m, 5, 9), 0u);
}

TEST(DisplayModel, CellsNoCommandReachesKeepTheirPixelsNotAnotherStripesMarkers) {
    ds::display_model m;
    m.set_image_metrics(8, 8, 2);
    const auto a = filled_stripe(8, 4, 0x0000AA), b = filled_stripe(8, 4, 0x00BB00);
    m.apply_part(0, a.data(), a.size());
    m.apply_part(1, b.data(), b.size());
    // a stripe of no commands: whatever the decoder held from stripe 1 must not be painted
    const unsigned char empty[4] = {0, 0, 0, 0};
    // Four bytes are only the leading word, with no command after it. Both stripes must then keep
    // their own colours, which fails if cells left over from the decoding of stripe 1 are taken
    // for cells of stripe 0.
    m.apply_part(0, empty, sizeof empty);
    EXPECT_EQ(pixel(m, 3, 2), 0x0000AAu);
    EXPECT_EQ(pixel(m, 3, 6), 0x00BB00u);
}

TEST(DisplayModel, OutsideStripesThatDoNotFitAreReportedNotTrusted) {
    ds::display_model m;
    cerr_capture err;
    const unsigned char junk[12] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    EXPECT_FALSE(m.apply_part(0, junk, sizeof junk)); // before any picture
    // With two parts the valid indices are 0 and 1, so 2 is the first one refused.
    m.set_image_metrics(4, 4, 2);
    EXPECT_FALSE(m.apply_part(2, junk, sizeof junk)); // beyond the parts
    // an unknown form after one good command: the good cell stays, the error is reported
    std::vector<unsigned char> cut = {0, 0, 0, 0};
    // The leading word is zero, yet this command is carried out, so the word does not limit how
    // many commands are read. The single cell lands at the start of part 1, which is row 2 of the
    // 4 rows.
    zv_test::put_le32(cut, ds::rect_form::single | ds::marker::set | 0x445566);
    zv_test::put_le32(cut, 0x0C000000);
    // The part still counts as applied, because the cell before the unknown form has already
    // changed the frame.
    ASSERT_TRUE(m.apply_part(1, cut.data(), cut.size()));
    EXPECT_EQ(pixel(m, 0, 2), 0x445566u);
    EXPECT_NE(err.text.str().find("1 rect_encoding::decode read an unknown Encoding!!\n"), std::string::npos) << err.text.str();
    // lengths beyond the data are never read
    std::vector<unsigned char> claims = {0xFF, 0xFF, 0xFF, 0x7F};
    // The leading word is 0x7FFFFFFF while the data ends right after it. The size passed in is the
    // limit, so this is handled as a stripe without commands.
    EXPECT_TRUE(m.apply_part(0, claims.data(), claims.size()));
}

// a stripe's rect encoding
struct stripe_bytes {
    std::uint8_t index;
    // Not owned: the bytes must outlive the batch that points at them.
    const zbk::raw_vector<unsigned char>* bytes;
};

// The stripes PPMd-coded and decoded into the model's picture as a received packet's parts are,
// side by side; each one's rows as apply_part gives them, with its errors on the error console.
std::vector<std::optional<rect>> decoded_together(ds::display_model& m, const std::vector<stripe_bytes>& stripes) {
    // Sized once and not grown afterwards, because the parts keep pointers into these buffers
    // until the decoding is over.
    std::vector<zbk::raw_vector<unsigned char>> coded(stripes.size());
    std::vector<ds::coded_part> parts;
    for (std::size_t i = 0; i < stripes.size(); ++i) {
        const auto& b = *stripes[i].bytes;
        ppmd::compress(b.data(), b.data() + b.size(), coded[i]);
        // The last value is the size before coding, the number of bytes the stripe has once it is
        // unpacked.
        parts.push_back({stripes[i].index, coded[i].data(), coded[i].size(), b.size()});
    }
    std::vector<ds::decoded_part> results;
    ds::decode_parts(m.frame(), parts, 0, results);
    std::vector<std::optional<rect>> rows;
    // The errors are reported here, after all stripes are decoded and in batch order. That gives
    // the error lines a fixed order, whichever stripe was finished first.
    for (std::size_t i = 0; i < parts.size(); ++i)
        rows.push_back(m.frame().reported_rows(parts[i].index, results[i].applied, results[i].error));
    return rows;
}

TEST(DisplayModel, APicturesPartsAppliedTogetherGiveWhatTheyGiveOneByOne) {
    // 12 stripes of 24 rows with colours and gaps; a batch with an index twice, one beyond the
    // parts and one cut short by an unknown form
    const std::uint32_t w = 320, rows_each = 24, h = rows_each * 12, parts = 12;
    std::vector<zbk::raw_vector<unsigned char>> bytes;
    std::vector<stripe_bytes> batch;
    for (std::uint32_t i = 0; i < parts; ++i) {
        // A marker of zero is a gap, a cell the stripe does not change.
        std::vector<std::uint32_t> markers(std::size_t(w) * rows_each, 0);
        // Cells go in runs of five and every third run stays a gap, moved along by the stripe's
        // index. In stripe 0 cells 0 to 4 are a gap, 5 to 14 are set and 15 to 19 are a gap again.
        // The largest colour is 12 * 0x010203 + 6 = 0x0C182A, which stays within 24 bits and so
        // leaves the marker bits alone.
        for (std::size_t k = 0; k < markers.size(); ++k)
            if ((k / 5 + i) % 3) markers[k] = ds::marker::set | (0x010203u * (i + 1) + std::uint32_t(k % 7));
        // The encoder writes into room for the worst case, and the buffer is then cut to the
        // number of bytes that encode returns.
        zbk::raw_vector<unsigned char> out(ds::rect_encoding::worst_case_bytes(markers.size()));
        out.resize(ds::rect_encoding(w, rows_each).encode(markers.data(), out.data()));
        bytes.push_back(std::move(out));
    }
    zbk::raw_vector<unsigned char> cut;
    // Each word is written low byte first, so 0x0C000000 becomes 00 00 00 0C.
    for (std::uint32_t v : {0u, ds::rect_form::single | ds::marker::set | 0x445566u, 0x0C000000u})
        for (int b = 0; b < 4; ++b) cut.push_back(static_cast<unsigned char>(v >> (8 * b)));
    // The pointers are taken only now that the vector is complete; taken while it was growing,
    // they would dangle after a reallocation.
    for (std::uint32_t i = 0; i < parts; ++i) batch.push_back({static_cast<std::uint8_t>(i), &bytes[i]});
    // Stripe 3 comes twice with different colours and gaps, so the result depends on the later one
    // being laid over the earlier one. Index 12 is one past the last part.
    const std::vector<stripe_bytes> hostile = {{3, &bytes[1]}, {12, &bytes[0]}, {5, &cut}, {3, &bytes[7]}};

    // Each pass starts with fresh models. Stripes decoded side by side can finish in a different
    // order each time, so a single pass would show little.
    for (const auto& b : {batch, batch, batch, hostile}) {
        ds::display_model alone, together;
        alone.set_image_metrics(w, h, parts);
        together.set_image_metrics(w, h, parts);
        cerr_capture err;
        std::vector<std::optional<rect>> expected;
        for (const auto& p : b) expected.push_back(alone.apply_part(p.index, p.bytes->data(), p.bytes->size()));
        // Taken before the second model runs, since both write into the same capture. The whole
        // text must then be this part twice over.
        const std::string one_by_one = err.text.str();
        const auto rows = decoded_together(together, b);
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // This must stop the test on a mismatch, because the next line reads the expected rows
            // whenever the actual ones are there.
            ASSERT_EQ(bool(rows[i]), bool(expected[i])) << i;
            if (rows[i]) expect_rect(*rows[i], expected[i]->left, expected[i]->top, expected[i]->right, expected[i]->bottom);
        }
        // Compared as a plain truth value, so a failure does not print the 92160 pixels of both
        // frames.
        EXPECT_TRUE(alone.frame().pixels() == together.frame().pixels());
        EXPECT_EQ(err.text.str(), one_by_one + one_by_one) << "the same lines, in the same order";
    }
}

TEST(DisplayModel, AThreadKeepsTheMarkersOfALargeStripeNoLongerThanItsStripe) {
    // two stripes of 8192 x 2048: 64 MiB of markers each, side by side
    ds::display_model m;
    m.set_image_metrics(8192, 4096, 2);
    const zbk::raw_vector<unsigned char> none(4, 0); // a stripe of no commands
    decoded_together(m, {{0, &none}, {1, &none}});
    // What is kept is asked of the class and not of a model, so it does not go away with a
    // picture. The large buffers must already be given back at this point, without waiting for a
    // smaller picture.
    EXPECT_LE(ds::picture_frame::marker_bytes_kept(), ds::normal_frame_bytes);
    // a normal picture's stripes are kept for the next
    m.set_image_metrics(1920, 1080, 10);
    decoded_together(m, {{0, &none}, {1, &none}});
    // Each stripe is 1920 x 108 markers of four bytes, 829440 bytes. Giving everything back every
    // time would also keep the limit, so this line checks that some memory really is reused.
    EXPECT_GT(ds::picture_frame::marker_bytes_kept(), 0u);
    EXPECT_LE(ds::picture_frame::marker_bytes_kept(), ds::normal_frame_bytes);
}

// a display that keeps the stripes it is handed
struct stripes_kept : zv_test::frame_display {
    // Each call adds one entry, so the number of entries is the number of calls. The base class
    // still gets the stripes and does its own part.
    void show_stripes(const std::vector<ds::changed_stripe>& stripes) override {
        handed.push_back(stripes);
        frame_display::show_stripes(stripes);
    }
    std::vector<std::vector<ds::changed_stripe>> handed;
};

TEST(ImagePacket, APacketsPartsGoIntoTheDisplaysPictureWhichIsHandedTheRowsThatChanged) {
    stripes_kept d;
    std::wstring why;
    const ds::image_packet_picture picture = ds::take_full_image(d, 8, 10, 3, why); // rows 3, 3 and 4
    ASSERT_EQ(why, L"");
    std::vector<unsigned char> mpp{0};
    // Adds one part to the packet: the coded length as four bytes, a zero byte, then the coded
    // stripe. An empty stripe is not coded at all and goes in with length 0, which marks the part
    // as unchanged.
    const auto entry = [&](const std::vector<unsigned char>& stripe) {
        zbk::raw_vector<unsigned char> coded;
        if (!stripe.empty()) ppmd::compress(stripe.data(), stripe.data() + stripe.size(), coded);
        zv_test::put_le32(mpp, static_cast<std::uint32_t>(coded.size()));
        mpp.push_back(0);
        mpp.insert(mpp.end(), coded.begin(), coded.end());
    };
    // parts 0 and 2 change, part 1 does not
    entry(filled_stripe(8, 3, 0x0000AA));
    entry({});
    entry(filled_stripe(8, 4, 0x00BB00));
    ds::decode_image_packet(mpp.data(), mpp.size(), picture, d, nullptr, "test");
    ASSERT_EQ(d.handed.size(), 1u) << "the stripes of one round are handed over together";
    ASSERT_EQ(d.handed[0].size(), 2u);
    EXPECT_EQ(d.handed[0][0].index, 0u);
    expect_rect(d.handed[0][0].rows, 0, 0, 8, 3);
    // The unchanged part 1 is left out and not handed over with empty rows, so the position in the
    // list is not the index. The stripe itself has to say that it is number 2.
    EXPECT_EQ(d.handed[0][1].index, 2u);
    expect_rect(d.handed[0][1].rows, 0, 6, 8, 10);
    for (std::uint32_t y = 0; y < 10; ++y)
        EXPECT_EQ(d.frame.pixels()[std::size_t(y) * 8 + 5] & 0xFFFFFF, y < 3 ? 0x0000AAu : y >= 6 ? 0x00BB00u : 0u) << y;
    EXPECT_EQ(d.forced_updates, 1);
    // a size no picture has leaves the picture as it was, and gives no parts to decode
    const ds::image_packet_picture none = ds::take_full_image(d, 16384, 16384, 4, why);
    // The caller learns of the refusal from zero parts and the filled reason; set_image_metrics on
    // the display must not be reached a second time.
    EXPECT_EQ(none.parts, 0u);
    EXPECT_NE(why, L"");
    EXPECT_EQ(d.frame.width(), 8u);
    EXPECT_EQ(d.metrics_set, 1);
}

// ---- the redraw throttle

std::uint64_t fake_now = 1000;
// The clock is set as a plain function, which can carry no state, so the time it gives lives in a
// global.
std::uint64_t fake_clock() { return fake_now; }

struct FakeClock : ::testing::Test {
    ds::clock_function before = nullptr;
    void SetUp() override {
        // Set again for each test, because a test may have moved the time on.
        fake_now = 1000;
        before = ds::set_clock(&fake_clock);
    }
    // Without this, later tests would run on a clock that stands still.
    void TearDown() override { ds::set_clock(before); }
};

TEST_F(FakeClock, StripesWaitForTheWholePacketPointersShowAtOnce) {
    ds::display_model m;
    m.set_client(rect(0, 0, 100, 100));
    m.set_image_metrics(100, 100, 4);
    m.add_dirty(rect(0, 0, 100, 25));
    m.add_dirty(rect(0, 25, 100, 50));
    // Without the whole packet the stripes are held back; the call below with true then gives the
    // union of both, rows 0 to 50, and empties the collection.
    EXPECT_FALSE(m.take_redraw(false));
    const auto packet = m.take_redraw(true);
    ASSERT_TRUE(packet);
    expect_rect(*packet, 0, 0, 100, 50);
    EXPECT_FALSE(m.take_redraw(true)); // nothing left

    m.add_dirty(rect(10, 60, 30, 90)); // a pointer
    // Nothing but its shape marks this rectangle as a pointer: it does not span the picture's
    // width as the stripes do. The time has not moved, so it is not the hold running out that lets
    // it through.
    const auto pointer = m.take_redraw(false);
    ASSERT_TRUE(pointer);
    expect_rect(*pointer, 10, 60, 30, 90);

    // the hold runs out
    m.add_dirty(rect(0, 50, 100, 75));
    EXPECT_FALSE(m.take_redraw(false));
    // The stripe was added at this same fake time, so a wait of exactly hold_ms is already enough.
    fake_now += ds::redraw_throttle::hold_ms;
    EXPECT_TRUE(m.take_redraw(false));

    // scrolling: nothing is collected
    m.enable_scrollphase(true);
    m.add_dirty(rect(10, 10, 20, 20));
    EXPECT_TRUE(m.dirty().is_zero());
}

TEST(DisplayModel, ScrollingOnlyInTheScrollPhase) {
    ds::display_model m(L"player_display");
    m.set_client(rect(0, 0, 800, 600));
    m.set_image_metrics(1600, 1200, 10);
    // The name given to the model opens the message, which tells displays apart in it.
    EXPECT_EQ(message_of([&] { m.scroll(10, 0); }), L"player_display::scroll() called but scrollphase is not enabled!");
    m.enable_scrollphase(true);
    m.scroll(100, 0);
    // Clamping happens at every step: 100 - 500 ends at 0. The next scroll therefore starts from
    // 0, not from a stored -400.
    m.scroll(-500, 0);
    EXPECT_EQ(m.view().scroll, (ds::offset{0, 0}));
    m.scroll(5000, 50);
    EXPECT_EQ(m.view().scroll, (ds::offset{800, 50}));
    m.set_image_metrics(1600, 1000, 10); // a new size starts at the top left
    EXPECT_EQ(m.view().scroll, (ds::offset{0, 0}));
}

// ---- the control monitor's geometry

TEST(MonitorGeometry, WindowStripesSnapAndSources) {
    namespace g = ds::monitor_geometry;
    // The window is a quarter of the screen, 480 x 270, and stands 30 pixels from the top and
    // right edges: 1920 - 30 - 480 = 1410.
    expect_rect(g::window_rect(1920, 1080), 1410, 30, 1890, 300);
    // Ten stripes over 270 rows are 27 each, so stripe 4 covers rows 108 to 135. In the picture
    // the same stripe starts at 4 * 108 = 432.
    expect_rect(g::stripe_client_rect(4, rect(0, 0, 480, 270), 10), 0, 108, 480, 135);
    EXPECT_EQ(g::stripe_rows(4, 1080, 10), (g::rows{432, 108}));
    EXPECT_EQ(g::stripe_rows(2, 10, 3), (g::rows{6, 4}));
    // No parts gives empty rows instead of a division by zero.
    EXPECT_EQ(g::stripe_rows(0, 10, 0), (g::rows{}));

    struct snap {
        std::int32_t height;
        std::uint32_t parts;
        std::int32_t excess;
    };
    // The excess is the remainder of the height over the parts, 275 - 17 * 16 = 3. A height below
    // one row per part gives 0, since taking the remainder off would leave no height at all.
    for (const snap& s : {snap{275, 16, 3}, snap{272, 16, 0}, snap{10, 16, 0}, snap{0, 16, 0}, snap{100, 0, 0}, snap{17, 16, 1}})
        EXPECT_EQ(g::height_excess(s.height, s.parts), s.excess) << s.height << "/" << s.parts;

    // a painted stripe of the window shows exactly its stripe; other bands their share
    EXPECT_EQ(g::source_rows(rect(0, 108, 480, 135), rect(0, 0, 480, 270), 1080, 10), (g::rows{432, 108}));
    // The upper half of the client area takes half of the picture, 540 of 1080 rows. A band or
    // client area without height gives empty rows.
    EXPECT_EQ(g::source_rows(rect(0, 0, 480, 135), rect(0, 0, 480, 270), 1080, 10), (g::rows{0, 540}));
    EXPECT_EQ(g::source_rows(rect(0, 0, 480, 0), rect(0, 0, 480, 270), 1080, 10), (g::rows{}));
    EXPECT_EQ(g::source_rows(rect(0, 0, 480, 10), rect(0, 0, 0, 0), 1080, 10), (g::rows{}));
}

// ---- the pointer drawer's bookkeeping

struct recording_painter : ds::mouse_painter {
    // Fixed sizes, 12 x 20 for the image and 6 per character by 13 for the label, make every area
    // in these tests computable by hand.
    ds::basic_size<std::int32_t> mask_size() override { return {12, 20}; }
    ds::basic_size<std::int32_t> label_size(const std::wstring& name) override {
        return {static_cast<std::int32_t>(name.size()) * 6, 13};
    }
    void draw(std::uint32_t id, const rect& p, const rect& label, const std::wstring& name) override {
        log.push_back("draw " + std::to_string(id) + " @" + std::to_string(p.left) + "," + std::to_string(p.top) + " " +
                      zv_test::narrow(name));
        labels.push_back(label);
    }
    void restore(const rect& r) override { log.push_back("restore " + std::to_string(r.left) + "," + std::to_string(r.top)); }
    std::vector<std::string> log;
    std::vector<rect> labels;
};

struct PointerDrawer : ::testing::Test {
    recording_painter painter;
    std::vector<rect> invalidated;
    // Declared after the painter and the list, which it uses through a reference and the captured
    // this, so both exist before it and outlive it.
    ds::mouse_drawer drawer{painter, [this](const rect& r) { invalidated.push_back(r); }};
    cerr_capture err;

    void insert(std::int32_t id, const std::wstring& name, short x, short y) {
        ds::user_mouse m;
        m.id = id;
        m.name = name;
        m.position = {x, y};
        drawer.insert_mouse(m);
    }
    int count(const std::string& prefix) const {
        int n = 0;
        // A search limited to position 0 is a test for the prefix; each match adds one.
        for (const auto& l : painter.log) n += l.rfind(prefix, 0) == 0;
        return n;
    }
};

TEST_F(PointerDrawer, AnIdInsertedTwiceKeepsItsFirstName) {
    insert(7, L"Anna", 10, 10);
    insert(7, L"Berta", 50, 50);
    ASSERT_EQ(drawer.pointers().size(), 1u);
    EXPECT_EQ(drawer.pointers().at(7).name, L"Anna");
    // The width is the larger of image and label, 4 * 6 = 24 against 12, and the height is 20 + 13
    // = 33. The refused second insert must not move the pointer to 50, 50 either.
    expect_rect(drawer.pointers().at(7).area, 10, 10, 34, 43);
    EXPECT_EQ(err.text.str(), "Mouse with id 7 is already in the mouse drawer!\n");
}

TEST_F(PointerDrawer, APointerCoversItsImageAndItsLabel) {
    insert(1, L"", 5, 6);
    expect_rect(drawer.pointers().at(1).area, 5, 6, 17, 39); // mask width x (mask height + one line)
    insert(2, L"A wide name", 100, 0);
    // Eleven characters give 11 * 6 = 66 columns. The label starts beneath the image at row 20.
    expect_rect(drawer.pointers().at(2).area, 100, 0, 166, 33);
    expect_rect(painter.labels.back(), 100, 20, 166, 33);
    // The first pointer covers rows 6 to 38, since the bottom edge 39 is exclusive. A rectangle
    // reaching row 38 meets it, one starting at 39 does not.
    EXPECT_TRUE(drawer.intersects(rect(0, 38, 200, 40)));
    EXPECT_FALSE(drawer.intersects(rect(0, 39, 200, 50)));
    EXPECT_EQ(invalidated.back(), drawer.pointers().at(2).area);
}

TEST_F(PointerDrawer, AnUnknownIdInAListIsInsertedInOnePassAndAllAreDrawnOnce) {
    insert(3, L"Drei", 10, 10);
    painter.log.clear();
    drawer.update_mice({{3, {40, 50}, L"Drei"}, {9, {70, 80}, L"Neun"}});
    // The old spot is restored before anything is drawn, otherwise the restore could wipe out a
    // pointer just drawn there. Id 9 was not on the screen before, so it has nothing to restore.
    EXPECT_EQ(painter.log, (std::vector<std::string>{"restore 10,10", "draw 3 @40,50 Drei", "draw 9 @70,80 Neun"}));
    EXPECT_EQ(err.text.str(), "Cannot update mouse with id 9 because it is not known to the mouse drawer!\n"
                              "QVS: TRY TO WORKAROUND MOUSE BUG 2\n");
    // a known pointer keeps its name
    drawer.update_mice({{3, {41, 50}, L"Other"}});
    EXPECT_EQ(drawer.pointers().at(3).name, L"Drei");
}

TEST_F(PointerDrawer, AListOfThousandsOfUnknownIdsCostsOnePassOfAtMost256) {
    std::vector<ds::ps::mouse_entry> flood;
    for (std::uint32_t id = 100; id < 5100; ++id) flood.emplace_back(id, ds::point{1, 1}, L"x");
    drawer.update_mice(flood);
    // Entries beyond the limit are dropped from the list, so neither the pointers held nor the
    // draws grow with its length.
    EXPECT_EQ(drawer.pointers().size(), ds::mouse_drawer::max_update_entries);
    EXPECT_EQ(count("draw "), 256);
    EXPECT_EQ(count("restore "), 0);
}

TEST_F(PointerDrawer, NoMoreThanASessionsPointersAreHeldHoweverTheyArrive) {
    // lists of unknown ids one after the other, then single new ones
    for (std::uint32_t list = 0; list < 20; ++list) {
        std::vector<ds::ps::mouse_entry> ids;
        // The step of 1000 between lists keeps all 20 * 256 = 5120 ids distinct, so each list
        // brings only new ones until the limit is reached.
        for (std::uint32_t k = 0; k < 256; ++k) ids.emplace_back(list * 1000 + k, ds::point{1, 1}, L"x");
        drawer.update_mice(ids);
    }
    EXPECT_EQ(drawer.pointers().size(), ds::mouse_drawer::max_pointers);
    painter.log.clear();
    for (std::int32_t id = 100000; id < 100300; ++id) insert(id, L"y", 2, 2);
    EXPECT_EQ(drawer.pointers().size(), ds::mouse_drawer::max_pointers);
    EXPECT_EQ(count("draw "), 0) << "a pointer dropped redraws nothing";
    // a move redraws the session's pointers, no more
    drawer.update_mice({{0, {5, 5}, L"x"}});
    EXPECT_EQ(count("draw "), static_cast<int>(ds::mouse_drawer::max_pointers));
    // one gone makes room for one more
    drawer.erase_mouse(0);
    insert(99999, L"neu", 3, 3);
    EXPECT_EQ(drawer.pointers().count(99999), 1u);
    EXPECT_EQ(drawer.pointers().size(), ds::mouse_drawer::max_pointers);
}

TEST_F(PointerDrawer, EraseAndClear) {
    insert(1, L"Eins", 0, 0);
    insert(2, L"Zwei", 100, 100);
    painter.log.clear();
    drawer.erase_mouse(5);
    EXPECT_EQ(err.text.str(), "Tried to erase the user mouse with id 5 but it doesn't exist!\n");
    // Even an erase that finds nothing restores and redraws both pointers.
    EXPECT_EQ(count("restore "), 2);
    EXPECT_EQ(count("draw "), 2);
    drawer.erase_mouse(1);
    EXPECT_EQ(drawer.pointers().size(), 1u);
    drawer.clear();
    EXPECT_TRUE(drawer.pointers().empty());
    EXPECT_FALSE(drawer.intersects(rect(0, 0, 1000, 1000)));
}

TEST(ShownName, PeersNamesAreCutForTheScreenNeverInsideASurrogatePair) {
    // The ampersand is neither doubled nor removed.
    EXPECT_EQ(ds::shown_name(L"R&D"), L"R&D");
    EXPECT_EQ(ds::shown_name(std::wstring(500, L'n')).size(), ds::max_shown_name);
    // With 63 characters in front, a cut between the two halves would leave 0xD83D alone at the
    // end, so the whole pair goes and 63 remain. The halves are added as numbers because a wide
    // literal would hold the character as one unit where wchar_t has 32 bits.
    std::wstring pair_at_the_cut(63, L'a');
    pair_at_the_cut += static_cast<wchar_t>(0xD83D);
    pair_at_the_cut += static_cast<wchar_t>(0xDE00);
    EXPECT_EQ(ds::shown_name(pair_at_the_cut), std::wstring(63, L'a'));
}

// The presenter's window of a participant's pointer: the tip where he points while that is on
// the screen, the label beneath it, and all of the label on the screen.
TEST(PointerWindowLayout, TheTipStaysWhereItPointsAndTheLabelOnTheScreen) {
    const rect primary(0, 0, 1280, 1024), left_of_it(-1280, 0, 0, 1024);
    // The label is wider than the arrow, so the usual window is 80 across and 23 + 16 = 39 down.
    const ds::basic_size<long> arrow{15, 23}, label{80, 16};
    const struct {
        const char* what;
        rect screen;
        ds::basic_point<long> tip;
        rect window;                   // on the screen
        ds::basic_point<long> arrow_at; // in the window
        rect label_at;                  // in the window
    } cases[] = {
        {"inside", primary, {300, 300}, rect(300, 300, 380, 339), {0, 0}, rect(0, 23, 80, 39)},
        {"above the top", primary, {300, -60}, rect(300, 0, 380, 39), {0, 0}, rect(0, 23, 80, 39)},
        {"left of the screen", primary, {-5, 300}, rect(0, 300, 80, 339), {0, 0}, rect(0, 23, 80, 39)},
        {"near the bottom: the label above", primary, {300, 1010}, rect(300, 994, 380, 1033), {0, 16}, rect(0, 0, 80, 16)},
        {"near the right: the label to the left", primary, {1250, 300}, rect(1200, 300, 1280, 339), {50, 0}, rect(0, 23, 80, 39)},
        {"beyond both", primary, {2000, 3000}, rect(1200, 1007, 1294, 1046), {79, 16}, rect(0, 0, 80, 16)},
        {"a screen left of the primary", left_of_it, {-1500, 20}, rect(-1280, 20, -1200, 59), {0, 0}, rect(0, 23, 80, 39)},
    };
    // A tip off the screen is first brought to its nearest pixel, 2000, 3000 to 1279, 1023. If the
    // label does not fit beneath, it goes above: 1010 - 16 = 994, with the arrow 16 rows down in
    // the window so that the tip stays at 1010. At the right the window moves to 1280 - 80 = 1200
    // and the arrow moves 50 along in it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const rect& on = c.screen;
        const ds::pointer_window_layout l = ds::lay_out_pointer_window(c.tip, arrow, label, on);
        EXPECT_EQ(l.window, c.window);
        EXPECT_EQ(l.arrow, c.arrow_at);
        EXPECT_EQ(l.label, c.label_at);
        const rect label_on_screen(l.window.left + l.label.left, l.window.top + l.label.top, l.window.left + l.label.right,
                                   l.window.top + l.label.bottom);
        // Only the label has to lie wholly on the screen. The window may stick out with the arrow,
        // as in the case beyond both, where it is 79 + 15 = 94 wide and ends at 1294.
        EXPECT_TRUE(on.left <= label_on_screen.left && label_on_screen.right <= on.right && on.top <= label_on_screen.top &&
                    label_on_screen.bottom <= on.bottom);
    }
    // a pointer that is nowhere is not brought onto a screen
    const ds::pointer_window_layout nowhere = ds::lay_out_pointer_window({-32768, -32768}, arrow, label, std::nullopt);
    // Without a screen nothing is clamped, and the window has its usual size: -32768 + 80 and
    // -32768 + 39.
    EXPECT_EQ(nowhere.window, rect(-32768, -32768, -32688, -32729));
}

} // namespace
