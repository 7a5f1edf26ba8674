/*
 * Checks how a picture is cut into parts and how changed parts travel in one packet. The metrics
 * tests fix the arithmetic and the limits of a split. The collector tests gather parts into a
 * buffer under a hand-set clock, until the last part, the size limit or the timer completes it.
 * The reader tests walk such packets entry by entry, including ones that are cut short or announce
 * more than they hold.
 */
#include "engine/multipart.hpp"
#include "foundation/exception.hpp"
#include "foundation/timer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// the entries that carry data, through the reader
template <class F> void for_each_changed_part(const unsigned char* data, std::size_t size, F&& part) {
    ds::mpp_reader reader(data, size);
    for (ds::mpp_part e; reader.next(e);)
        if (e.size) part(std::uint32_t(e.index), e.data, e.size);
}

// Gives the text of the refusal, or a fixed text when the constructor accepts the values, so both
// outcomes can be compared as strings.
std::wstring message_of(std::uint32_t w, std::uint32_t h, std::uint32_t parts, std::uint32_t part) {
    try {
        ds::image_metrics m(w, h, parts, part);
    } catch (const ds::exception& e) {
        return e.message;
    }
    return L"(no exception)";
}

TEST(ImageMetrics, PartsAndOffsets) {
    // 10 rows in 3 parts give 3 rows each, and the last part takes the remainder: 3 + 3 + 4. Part
    // 2 therefore starts at row 6, and a row is 7 * 4 = 28 bytes.
    const ds::image_metrics m(7, 10, 3, 2);
    EXPECT_EQ(m.part_size(0), 3u * 7 * 4);
    EXPECT_EQ(m.part_size(1), 3u * 7 * 4);
    EXPECT_EQ(m.part_size(2), 4u * 7 * 4);
    EXPECT_EQ(m.part_offset(), 6u * 7 * 4);
    EXPECT_EQ(m.first_row(), 6u);
    EXPECT_EQ(m.part_rows(), 4u);
    EXPECT_EQ(m.row_bytes(), 28u);
    EXPECT_EQ(m.frame_bytes(), 280u);
    EXPECT_THROW(m.part_size(3), ds::exception);
    // the largest frame: sizes in 64 bits
    const ds::image_metrics big(16384, 16384, 1, 0);
    EXPECT_EQ(big.frame_bytes(), 16384ull * 16384 * 4);
}

TEST(ImageMetrics, RejectsValuesAPeerCanSend) {
    EXPECT_EQ(message_of(10, 2, 3, 0), L"image_metrics::image_metrics(): parts must be <= height (3 <= 2)!");
    EXPECT_EQ(message_of(10, 20, 3, 3), L"image_metrics::image_metrics(): part must be < parts (3 < 3)!");
    // With no parts at all there is no valid part number, so the second check refuses this one.
    EXPECT_EQ(message_of(10, 20, 0, 0), L"image_metrics::image_metrics(): part must be < parts (0 < 0)!");
    // 256 parts are too many even with enough rows; the last line of this test shows that 255
    // pass.
    EXPECT_NE(message_of(10, 1000, 256, 0), L"(no exception)");
    EXPECT_NE(message_of(16385, 10, 1, 0), L"(no exception)");
    EXPECT_NE(message_of(0, 10, 1, 0), L"(no exception)");
    EXPECT_NE(message_of(10, 0xFFFFFFFF, 1, 0), L"(no exception)");
    // Every value at its upper limit at once: both sides, the number of parts and the part number.
    EXPECT_EQ(message_of(16384, 16384, 255, 254), L"(no exception)");
}

std::uint64_t fake_now = 0;
std::uint64_t fake_clock() { return fake_now; }

struct Collector : ::testing::Test {
    ds::clock_function before = nullptr;
    // One instance serves all the tests, so SetUp starts it afresh each time.
    ds::multipart_collector& c = ds::multipart_collector::instance();
    void SetUp() override {
        before = ds::set_clock(&fake_clock);
        fake_now = 1000;
        c.start(5, 20000);
    }
    void TearDown() override { ds::set_clock(before); }
    bytes contents() const { return bytes(c.data(), c.data() + c.size()); }
};

TEST_F(Collector, GapsAreFilledAndTheLastPartCloses) {
    const unsigned char a[2] = {0xA1, 0xA2}, d[1] = {0xD1};
    c.add_part(0, a, 2, 0x01);
    EXPECT_FALSE(c.is_complete());
    c.add_part(3, d, 1, 0x08);
    EXPECT_FALSE(c.is_complete());
    c.close_at(4);
    EXPECT_TRUE(c.is_complete());
    // The packet opens with the index of its first entry. An entry is a size of four bytes, low
    // byte first, a change mask and the content. Parts 1 and 2 were skipped and appear with size 0
    // and the mask 0x08 of the part that followed them; the closing entry for part 4 is a bare
    // size.
    EXPECT_EQ(contents(), (bytes{0, 2, 0, 0, 0, 0x01, 0xA1, 0xA2, 0, 0, 0, 0, 0x08, 0, 0, 0, 0, 0x08, 1, 0, 0, 0, 0x08,
                                 0xD1, 0, 0, 0, 0, 0}));
    std::vector<std::uint32_t> indexes;
    for_each_changed_part(c.data(), c.size(), [&](std::uint32_t i, const unsigned char* p, std::uint32_t n) {
        indexes.push_back(i);
        EXPECT_EQ(p[0], i == 0 ? 0xA1 : 0xD1);
        EXPECT_EQ(n, i == 0 ? 2u : 1u);
    });
    // The filler entries still advance the index, which is why the second part is found as 3.
    EXPECT_EQ(indexes, (std::vector<std::uint32_t>{0, 3}));
    c.reset();
    EXPECT_TRUE(c.empty());
    EXPECT_FALSE(c.is_complete());
}

TEST_F(Collector, SizeLimitTimerAndEmptyClose) {
    c.close_at(4);
    EXPECT_TRUE(c.empty()) << "an unchanged last part adds nothing to an empty buffer";
    EXPECT_FALSE(c.is_complete());

    // One byte above the limit of 20000 given to start().
    const bytes large(20001, 7);
    c.add_part(1, large.data(), static_cast<std::uint32_t>(large.size()), 2);
    EXPECT_TRUE(c.is_complete()) << "larger than the limit";
    c.reset();

    const unsigned char one = 9;
    // Moved on from 1000 so that the two starting points differ: a timer running since SetUp would
    // already be due at 2999.
    fake_now = 2000;
    c.add_part(2, &one, 1, 4);
    fake_now = 2999;
    EXPECT_FALSE(c.is_complete());
    fake_now = 3000;
    EXPECT_TRUE(c.is_complete()) << "1000 ms after it was added";
}

TEST(MppReader, ShortPacketsThrow) {
    // An index, then only two of the four size bytes.
    const bytes no_size = {3, 1, 0};
    EXPECT_THROW(for_each_changed_part(no_size.data(), no_size.size(), [](auto, auto, auto) {}), ds::exception);
    // A full head announcing 5 bytes, with 2 behind it.
    const bytes short_content = {3, 5, 0, 0, 0, 0, 1, 2};
    try {
        for_each_changed_part(short_content.data(), short_content.size(), [](auto, auto, auto) {});
        FAIL();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"mpp uncompression out of range! Not enough space for the next part content left! Part "
                             L"content size excepted was: 5, but there are only 2 bytes left!");
    }
    // The largest size with nothing behind it: a 32-bit sum of position and size could wrap round
    // and seem to fit.
    const bytes huge = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_THROW(for_each_changed_part(huge.data(), huge.size(), [](auto, auto, auto) {}), ds::exception);
}

TEST(MppReader, GivesEveryEntryWithItsIndexWrappingPast255) {
    // Only the first index is sent; the others are counted on in one byte, so the entries are 254,
    // 255, 0 and 1.
    bytes mpp{254};
    for (unsigned char size : {1, 0, 2}) {
        mpp.insert(mpp.end(), {size, 0, 0, 0, 0x0F});
        for (unsigned char k = 0; k < size; ++k) mpp.push_back(static_cast<unsigned char>(0xB0 + k));
    }
    mpp.insert(mpp.end(), {0, 0, 0, 0}); // the last head without its change mask
    ds::mpp_reader reader(mpp.data(), mpp.size());
    std::vector<std::pair<unsigned, bytes>> entries;
    for (ds::mpp_part e; reader.next(e);) entries.emplace_back(e.index, bytes(e.data, e.data + e.size));
    EXPECT_EQ(entries, (std::vector<std::pair<unsigned, bytes>>{{254, {0xB0}}, {255, {}}, {0, {0xB0, 0xB1}}, {1, {}}}));
    EXPECT_EQ(reader.cut_entry_bytes(), 0u);
    // No data is an ordinary end, not an error.
    ds::mpp_part none;
    EXPECT_FALSE(ds::mpp_reader(nullptr, 0).next(none));
}

TEST(MppReader, ACutEntryEndsThePacketAndTellsWhatItAnnounced) {
    const struct {
        // Both packets begin with a whole entry of one byte. In the first the next size is cut
        // off, so nothing is known and 0 is reported. In the second it announces 7 bytes with one
        // present, and 11 is reported, four more than the content.
        bytes mpp;
        std::uint64_t announced;
    } cases[] = {{{0, 1, 0, 0, 0, 0, 0xC1, 2, 0}, 0}, {{0, 1, 0, 0, 0, 0, 0xC1, 7, 0, 0, 0, 0, 1}, 11}};
    for (const auto& c : cases) {
        ds::mpp_reader reader(c.mpp.data(), c.mpp.size());
        ds::mpp_part e;
        ASSERT_TRUE(reader.next(e));
        EXPECT_EQ(e.size, 1u);
        EXPECT_THROW(reader.next(e), ds::exception);
        EXPECT_EQ(reader.cut_entry_bytes(), c.announced);
        // After the exception the reader is at its end, so a caller that goes on asking cannot
        // loop over the same bytes.
        EXPECT_FALSE(reader.next(e));
    }
}

} // namespace
