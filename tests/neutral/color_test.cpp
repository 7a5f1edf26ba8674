/*
 * Checks how a grabbed frame is reduced to fewer colour levels and turned into marker words, and
 * how a receiver applies those markers. Most tests run on a stripe, whose buffers are updated by a
 * reduce and so carry the state into the next one. The vector paths are held against the lookup
 * table and against a plain model that handles one pixel at a time. The table and the pinned path
 * are state shared between calls: the table has to be built for a depth before it is read, and a
 * pin has to be undone after use.
 */
#include "engine/color.hpp"
#include "foundation/exception.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using u32 = std::uint32_t;
using words = std::vector<u32>;

// The buffers of one reduce, with one word a pixel. A fresh stripe has `previous` equal to
// `grabbed`, a mask of 0 that counts as shared, and markers of 0xDEADBEEF, so that a marker left
// unwritten stands out.
struct stripe {
    words previous, grabbed, markers, mask, known;
    std::size_t width;
    ds::column_span columns; // where the last reduce found changes

    stripe(std::size_t w, std::size_t h, u32 fill = 0)
        : previous(w * h, fill), grabbed(w * h, fill), markers(w * h, 0xDEADBEEF), mask(w * h, 0), known(w * h, 0),
          width(w) {}

    // Returns true when nothing changed and `force` is off. `change_mask` and `columns` report
    // where the changes are; the buffers are updated unless `check_only` is set.
    bool reduce(ds::color_depth::type depth, std::uint8_t& change_mask, bool force = false, bool desktop = false,
                bool check_only = false) {
        return ds::color_reduce({previous.data(), previous.size()}, {grabbed.data(), grabbed.size()},
                                {markers.data(), markers.size()}, {mask.data(), mask.size()},
                                {known.data(), known.size()}, width, depth, force, desktop, check_only, change_mask,
                                columns);
    }
};

using zv_test::message_of;

// the vector paths this processor has (each test pins them in turn)
std::vector<ds::color_path> available_paths() {
    std::vector<ds::color_path> paths;
    for (auto p : {ds::color_path::sse2, ds::color_path::ssse3, ds::color_path::avx2, ds::color_path::avx512})
        if (ds::color_path_available(p)) paths.push_back(p);
    return paths;
}


// The enum values are the positions 0 to 4 in this list, so index 3 stands for 16 bits. Other bit
// counts and values outside that range throw.
TEST(ColorDepth, BitCountsBothWays) {
    const int bits[] = {4, 8, 12, 16, 24};
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(ds::int_to_color_depth(bits[d]), d);
        EXPECT_EQ(ds::color_depth_to_int(ds::color_depth::type(d)), bits[d]);
    }
    for (int b : {0, 1, 5, 32, -4}) {
        EXPECT_THROW(ds::int_to_color_depth(b), ds::exception) << b;
    }
    EXPECT_EQ(message_of([] { ds::int_to_color_depth(7); }), L"int_to_color_depth: invalid bit depth!");
    EXPECT_EQ(message_of([] { ds::color_depth_to_int(ds::color_depth::type(5)); }),
              L"color_depth_to_int: depth out of range!");
    EXPECT_EQ(message_of([] { ds::color_depth_to_int(ds::color_depth::none); }),
              L"color_depth_to_int: depth out of range!");
    EXPECT_EQ(message_of([] { ds::color_depth_to_int(ds::color_depth::type(-1)); }),
              L"color_depth_to_int: depth out of range!");
}

// With three levels the input range splits into thirds: 85 still gives 0, 86 gives 127 and 171
// gives 255.
TEST(LookupTable, LevelsPerDepth) {
    // input value -> reduced value, at the edges of the documented ranges
    struct { int depth; int in, out; } cases[] = {
        {0, 0, 0},     {0, 85, 0},     {0, 86, 127},   {0, 170, 127},  {0, 171, 255},  {0, 255, 255},
        {1, 25, 0},    {1, 26, 49},    {1, 127, 99},   {1, 128, 156},  {1, 229, 206},  {1, 230, 255},
        {2, 8, 0},     {2, 9, 16},     {2, 109, 99},   {2, 110, 115},  {2, 145, 156},  {2, 161, 156},
        {2, 162, 173}, {2, 246, 239},  {2, 247, 255},  {3, 4, 0},      {3, 5, 8},      {3, 128, 123},
        {3, 129, 132}, {3, 152, 148},  {3, 153, 156},  {3, 251, 247},  {3, 252, 255},  {4, 0, 0},
        {4, 77, 77},   {4, 255, 255},
    };
    for (auto c : cases) {
        // Building replaces the table that `color_lookuptable` returns, so it comes before the
        // reads for this depth.
        ds::color_build_lookuptable(ds::color_depth::type(c.depth));
        EXPECT_EQ(ds::color_lookuptable_depth(), c.depth);
        EXPECT_EQ(ds::color_lookuptable()[c.in], c.out) << "depth " << c.depth << " value " << c.in;
    }
    // levels per channel: 3, 6, 16, 32, 256 distinct outputs
    const int levels[] = {3, 6, 16, 32, 256};
    for (int d = 0; d < 5; ++d) {
        ds::color_build_lookuptable(ds::color_depth::type(d));
        bool seen[256] = {};
        int distinct = 0;
        for (int v = 0; v < 256; ++v) {
            const int o = ds::color_lookuptable()[v];
            // A brighter input may not come out darker, so each entry is compared with the one
            // before it.
            if (v) {
                EXPECT_GE(o, ds::color_lookuptable()[v - 1]) << "monotone";
            }
            if (!seen[o]) ++distinct, seen[o] = true;
        }
        EXPECT_EQ(distinct, levels[d]) << d;
    }
    EXPECT_EQ(message_of([] { ds::color_build_lookuptable(ds::color_depth::type(5)); }),
              L"color_build_lookuptable(): Invalid bitdepth!");
    EXPECT_EQ(message_of([] { ds::color_build_lookuptable(ds::color_depth::type(-1)); }),
              L"color_build_lookuptable(): Invalid bitdepth!");
}

// At the lowest depth 0x12 and 0x34 become 0 and 0x56, which is 86, becomes 127: the pixel turns
// into 0x0000007F and its marker into 0x0100007F. The fourth byte of the input has no influence.
// The last pixel was black before and gets marker 0, so its quarter stays out of the mask.
TEST(ColorReduce, ReducesSharedPixelsAndMarksChanges) {
    stripe s(4, 1);
    s.grabbed = {0x00123456, 0xAB123456, 0x00FFFFFF, 0};
    std::uint8_t mask = 0xFF;
    EXPECT_FALSE(s.reduce(ds::color_depth::bits_4, mask));
    EXPECT_EQ(s.markers, (words{0x0100007F, 0x0100007F, 0x01FFFFFF, 0}));
    EXPECT_EQ(s.previous, (words{0x7F, 0x7F, 0xFFFFFF, 0}));
    EXPECT_EQ(mask, 1 | 2 | 4);

    // depth 24 keeps the colour and drops the fourth byte
    stripe t(2, 1);
    t.grabbed = {0xAB123456, 0x00FEDCBA};
    EXPECT_FALSE(t.reduce(ds::color_depth::bits_24, mask));
    EXPECT_EQ(t.markers, (words{0x01123456, 0x01FEDCBA}));
    EXPECT_EQ(t.previous, (words{0x00123456, 0x00FEDCBA}));
}

// Every value of every channel, at every depth, through the vector blocks (with a stripe long
// enough for several chunks and a ragged tail): the same colour as the table gives one pixel.
TEST(ColorReduce, VectorPathsAgreeWithTheTableForEveryChannelValue) {
    const std::size_t w = 1000, h = 3;
    for (auto path : available_paths())
    for (int d = 0; d <= 4; ++d) {
        ds::color_pin_path(path);
        const auto depth = static_cast<ds::color_depth::type>(d);
        ds::color_build_lookuptable(depth);
        const std::uint8_t* t = ds::color_lookuptable();
        stripe s(w, h);
        // One pixel less than three full rows, 2999 in all, so the last row is ragged.
        s.grabbed.resize(w * h - 1);
        s.previous.resize(w * h - 1);
        s.markers.resize(w * h - 1);
        s.mask.resize(w * h - 1);
        for (std::size_t i = 0; i < s.grabbed.size(); ++i) {
            const u32 v = static_cast<u32>(i);
            // 7 and 13 are odd, so the products run through all 256 byte values within 256
            // consecutive pixels, in a different order for each channel. The top byte varies too
            // and must not matter.
            s.grabbed[i] = (v * 0x01000000u) ^ ((v * 7) & 0xFF) << 16 ^ ((v * 13 + 5) & 0xFF) << 8 ^ (v & 0xFF);
        }
        std::uint8_t m = 0;
        EXPECT_FALSE(s.reduce(depth, m));
        // Undone before the checks, since a failing ASSERT leaves the test and would keep the path
        // pinned for later ones.
        ds::color_unpin_path();
        for (std::size_t i = 0; i < s.grabbed.size(); ++i) {
            const u32 g = s.grabbed[i];
            const u32 r = u32(t[(g >> 16) & 0xFF]) << 16 | u32(t[(g >> 8) & 0xFF]) << 8 | t[g & 0xFF];
            ASSERT_EQ(s.previous[i], r) << "path " << int(path) << " depth " << d << " pixel " << i;
            // The previous frame was black, so a pixel that reduces to black is unchanged and its
            // marker is 0.
            ASSERT_EQ(s.markers[i], r == 0 ? 0u : r | 0x01000000u) << "path " << int(path) << " depth " << d << " pixel " << i;
        }
    }
}

// The algorithm pixel by pixel, plainly: the reference every vector path must match.
bool reference_reduce(stripe& s, ds::color_depth::type depth, std::uint8_t& change_mask, bool force, bool desktop,
                      bool check_only) {
    // Built here so that the model does not depend on which depth was used last.
    ds::color_build_lookuptable(depth);
    const std::uint8_t* t = ds::color_lookuptable();
    // Columns are counted from 1 in this function, so slot 0 stays unused.
    std::vector<std::uint8_t> marks(s.width + 1, 0);
    std::size_t column = 1;
    bool changed = false;
    for (std::size_t i = 0; i < s.grabbed.size(); ++i) {
        const u32 n = s.grabbed[i];
        const u32 r = u32(t[(n >> 16) & 0xFF]) << 16 | u32(t[(n >> 8) & 0xFF]) << 8 | t[n & 0xFF];
        u32 p = s.previous[i], k = s.known[i], m;
        bool c = false;
        if (s.mask[i] != ds::marker::not_shared) {
            // Shared pixel: marker 0 means unchanged; otherwise the colour is sent with 1 in the
            // top byte.
            m = r == p ? 0 : r | 0x01000000u;
            if (r != p) p = r, c = true;
        } else if (!desktop) {
            // Hidden pixel without desktop sharing: black is sent whether or not it was black
            // already, but it counts as a change just in the second case.
            m = 0x01000000u;
            if (p != 0) p = 0, c = true;
        } else if (r == k) {
            // The receiver knows this desktop colour already, so the marker carries no colour. It
            // is a change if the frame showed something else, as when a window moves away.
            m = 0x02000000u;
            if (p != k) p = r, c = true;
        } else {
            // A new desktop colour goes into the frame and into the known desktop. It counts as a
            // change even if the frame happened to show that colour.
            m = r | 0x03000000u;
            k = p = r, c = true;
        }
        // A check-only run skips the three stores but still records the changed columns below.
        if (!check_only) s.markers[i] = m, s.previous[i] = p, s.known[i] = k;
        if (c) marks[column] = 1, changed = true;
        // Back to 1 after the last column, so rows need no loop of their own and a ragged last row
        // works as well.
        column = column == s.width ? 1 : column + 1;
    }
    // Width 10 gives quarters of 2 columns, and columns 9 and 10, counted from 1, fall into none.
    // Below width 4 the whole row is a single quarter.
    const std::size_t q = s.width >= 4 ? s.width / 4 : s.width;
    change_mask = 0;
    for (int bit = 0; bit < (s.width >= 4 ? 4 : 1); ++bit)
        for (std::size_t c = bit * q + 1; c <= (bit + 1) * q; ++c)
            if (marks[c]) change_mask |= std::uint8_t(1u << bit);
    // the columns from the first to the last that changed
    s.columns = {};
    // `first` counts from 0 and `end` is one past the last change: marks at 3 and 5 give first 2
    // and end 5. Columns outside the quarters are included.
    for (std::size_t c = 1; c <= s.width; ++c)
        if (marks[c]) {
            if (s.columns.empty()) s.columns.first = c - 1;
            s.columns.end = c;
        }
    // Taken from `changed` and not from the mask, which can be 0 although a column beyond the last
    // quarter changed.
    return !changed && !force;
}

// Every width from 1 to 1920 (two rows less a pixel, so most stripes end in a ragged tail), each
// with its own mix of depth, mask, density of change, desktop sharing, check-only and
// force-changed, through every path the processor has: the same result, change mask, markers,
// previous frame, known desktop and columns of change as the plain algorithm.
TEST(ColorReduce, EveryPathMatchesThePlainAlgorithm) {
    const auto paths = available_paths();
    std::uint32_t seed = 99;
    // A simple generator with a fixed seed, so a failure comes back with the same data on the next
    // run.
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::size_t w = 1; w <= 1920; ++w) {
        // Depth, mask kind and density step at different rates, so 60 consecutive widths cover
        // each of their 60 combinations; the flags are drawn at random.
        const auto depth = static_cast<ds::color_depth::type>(w % 5);
        const unsigned mask_kind = (w / 5) % 4, density = (w / 20) % 3, flags = rnd() >> 28;
        const bool desktop = flags & 1, check_only = flags & 2, force = flags & 4;
        ds::color_build_lookuptable(depth);
        const std::uint8_t* t = ds::color_lookuptable();
        stripe s(w, 2);
        const std::size_t n = w * 2 - 1;
        for (auto* v : {&s.previous, &s.grabbed, &s.markers, &s.mask, &s.known}) v->resize(n);
        // The window has 0 to 79 pixels and may reach past the end; the comparison with `i` below
        // cuts it off.
        const std::size_t run_start = rnd() % n, run_end = run_start + rnd() % 80;
        for (std::size_t i = 0; i < n; ++i) {
            const u32 g = rnd();
            s.grabbed[i] = g;
            const u32 r = u32(t[(g >> 16) & 0xFF]) << 16 | u32(t[(g >> 8) & 0xFF]) << 8 | t[g & 0xFF];
            // The chance in percent that the previous pixel is drawn afresh instead of equal to
            // the reduced one: none, a few, or all of them. Half of the fresh ones are black, the
            // value a hidden pixel takes.
            const unsigned threshold[] = {0, 3, 100};
            s.previous[i] = rnd() % 100 < threshold[density] ? (rnd() % 2 ? rnd() & 0x00FFFFFF : 0) : r;
            // About a third each match the new colour, the previous frame or neither, so the
            // branches for a shared desktop are all reached.
            s.known[i] = rnd() % 3 == 0 ? r : rnd() % 2 ? s.previous[i] : rnd() & 0x00FFFFFF;
            switch (mask_kind) {
            case 0: s.mask[i] = rnd() & 0x00FFFFFE; break;                                  // all shared
            case 1: s.mask[i] = rnd() % 40 == 0 ? ds::marker::not_shared : 0; break;         // scattered
            case 2: s.mask[i] = i >= run_start && i < run_end ? ds::marker::not_shared : 0; break; // one window
            // The near misses differ from the marker value and must count as shared.
            default: s.mask[i] = rnd() % 2 ? ds::marker::not_shared : 0x01FFFFFF; break;    // half, near misses
            }
        }
        // The model works on a copy, and each path below gets its own, so all start from the same
        // buffers.
        stripe expected = s;
        // A value that differs from any mask of four bits, so a path that forgets to write its
        // result is noticed.
        std::uint8_t expected_mask = 0xEE;
        const bool expected_unchanged = reference_reduce(expected, depth, expected_mask, force, desktop, check_only);
        for (auto path : paths) {
            stripe got = s;
            std::uint8_t got_mask = 0xEE;
            ds::color_pin_path(path);
            const bool unchanged = got.reduce(depth, got_mask, force, desktop, check_only);
            ds::color_unpin_path();
            const auto where = ::testing::Message() << "path " << int(path) << " width " << w << " depth " << int(depth)
                                                    << " mask " << mask_kind << " density " << density << " flags "
                                                    << flags;
            ASSERT_EQ(unchanged, expected_unchanged) << where;
            ASSERT_EQ(got_mask, expected_mask) << where;
            ASSERT_EQ(got.columns.empty(), expected.columns.empty()) << where;
            // The bounds mean something just when there was a change, so they are not compared for
            // an empty span.
            if (!expected.columns.empty()) {
                ASSERT_EQ(got.columns.first, expected.columns.first) << where;
                ASSERT_EQ(got.columns.end, expected.columns.end) << where;
            }
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_EQ(got.markers[i], expected.markers[i]) << where << " pixel " << i;
                ASSERT_EQ(got.previous[i], expected.previous[i]) << where << " pixel " << i;
                ASSERT_EQ(got.known[i], expected.known[i]) << where << " pixel " << i;
            }
        }
    }
}

// On a processor that has all four paths the loop checks nothing; what remains is that sse2 must
// be there.
TEST(ColorReduce, PinningAPathTheProcessorLacksIsRefused) {
    for (auto p : {ds::color_path::sse2, ds::color_path::ssse3, ds::color_path::avx2, ds::color_path::avx512}) {
        if (ds::color_path_available(p)) continue;
        EXPECT_THROW(ds::color_pin_path(p), ds::exception) << int(p);
    }
    EXPECT_TRUE(ds::color_path_available(ds::color_path::sse2));
}

TEST(ColorReduce, UnchangedStripeAndForceChanged) {
    for (int d = 0; d < 5; ++d) {
        stripe s(64, 3, 0x00FFFFFF); // white reduces to itself at every depth
        std::uint8_t mask = 0xFF;
        EXPECT_TRUE(s.reduce(ds::color_depth::type(d), mask)) << d;
        EXPECT_EQ(mask, 0);
        EXPECT_EQ(s.markers, words(64 * 3, 0));
        // Forcing turns the result to false but marks no quarter, so a caller cannot read the
        // reason from the mask.
        EXPECT_FALSE(s.reduce(ds::color_depth::type(d), mask, /*force*/ true));
        EXPECT_EQ(mask, 0);
    }
}

// The first pixel is hidden and black already, the second turns from 0x112233 to black. Both get
// the marker for black, but just the second is a change. The repeated call finds no change and
// still writes both markers.
TEST(ColorReduce, NonSharedPixels) {
    stripe s(3, 1);
    s.mask = {ds::marker::not_shared, ds::marker::not_shared, 0};
    s.previous = {0, 0x00112233, 0};
    s.grabbed = {0x00445566, 0x00445566, 0};
    std::uint8_t mask = 0;
    // width 3: the whole row is the first quarter
    EXPECT_FALSE(s.reduce(ds::color_depth::bits_24, mask));
    EXPECT_EQ(s.markers, (words{0x01000000, 0x01000000, 0}));
    EXPECT_EQ(s.previous, (words{0, 0, 0}));
    EXPECT_EQ(mask, 1);
    // black already: not a change
    EXPECT_TRUE(s.reduce(ds::color_depth::bits_24, mask));
    EXPECT_EQ(s.markers, (words{0x01000000, 0x01000000, 0}));
}

// Column 1 returns to the known desktop and needs no colour, giving 0x02000000; column 2 shows a
// new one and gets 0x03202020, which also enters `known`. A second run with the same picture
// therefore finds everything known.
TEST(ColorReduce, SharedDesktop) {
    stripe s(4, 1);
    s.mask = words(4, ds::marker::not_shared);
    s.known = {0x00101010, 0x00101010, 0x00101010, 0x00101010};
    s.previous = {0x00101010, 0x00999999, 0x00101010, 0};
    s.grabbed = {0x00101010, 0x00101010, 0x00202020, 0x00101010};
    std::uint8_t mask = 0;
    EXPECT_FALSE(s.reduce(ds::color_depth::bits_24, mask, false, /*desktop*/ true));
    EXPECT_EQ(s.markers, (words{0x02000000, 0x02000000, 0x03202020, 0x02000000}));
    EXPECT_EQ(s.previous, (words{0x00101010, 0x00101010, 0x00202020, 0x00101010}));
    EXPECT_EQ(s.known, (words{0x00101010, 0x00101010, 0x00202020, 0x00101010}));
    EXPECT_EQ(mask, 2 | 4 | 8); // column 0 returned to a desktop it already showed
    EXPECT_TRUE(s.reduce(ds::color_depth::bits_24, mask, false, true));
}

TEST(ColorReduce, CheckOnlyWritesNothing) {
    stripe s(8, 2);
    // Greys from 0 to 15. At this depth values up to 4 become black and count as unchanged, but
    // the second row starts at 8 and so marks all four quarters.
    for (std::size_t i = 0; i < s.grabbed.size(); ++i) s.grabbed[i] = 0x00010101 * u32(i);
    s.mask[3] = ds::marker::not_shared;
    s.previous[3] = 5;
    // Includes the 0xDEADBEEF markers, so writing even an unchanged marker would show.
    const stripe before = s;
    std::uint8_t mask = 0;
    EXPECT_FALSE(s.reduce(ds::color_depth::bits_16, mask, false, false, /*check_only*/ true));
    EXPECT_EQ(mask, 1 | 2 | 4 | 8);
    EXPECT_EQ(s.previous, before.previous);
    EXPECT_EQ(s.markers, before.markers);
    EXPECT_EQ(s.known, before.known);
}

TEST(ColorReduce, ChangeMaskQuartersFollowColumnsAcrossRows) {
    // width 10: q = 2; columns 8-9 belong to no quarter
    struct { std::size_t column; std::uint8_t bits; } cases[] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 8}, {7, 8}, {8, 0}, {9, 0},
    };
    for (auto c : cases) {
        stripe s(10, 5);
        // The row must not matter: index 30 + column has to be brought back to its column.
        s.grabbed[3 * 10 + c.column] = 0x00FF0000; // row 3
        std::uint8_t mask = 0xFF;
        EXPECT_FALSE(s.reduce(ds::color_depth::bits_24, mask)) << c.column;
        EXPECT_EQ(mask, c.bits) << c.column;
    }
    // width 1: every pixel is column 0
    stripe one(1, 20);
    one.grabbed[17] = 1;
    std::uint8_t mask = 0;
    EXPECT_FALSE(one.reduce(ds::color_depth::bits_24, mask));
    EXPECT_EQ(mask, 1);
}

TEST(ColorReduce, RangeErrorsComeBeforeAnyWrite) {
    stripe s(4, 2);
    // This white pixel would change both `previous[0]` and `markers[0]`, so a write ahead of the
    // range checks would be seen.
    s.grabbed[0] = 0x00FFFFFF;
    const words markers_before = s.markers;
    std::uint8_t mask = 0;
    // Passes chosen lengths over the same buffers of 8 words, so a case can shorten one range and
    // keep the others right.
    auto call = [&](std::size_t prev_n, std::size_t grab_n, std::size_t mark_n, std::size_t mask_n,
                    std::size_t known_n, std::size_t width, bool desktop) {
        ds::color_reduce({s.previous.data(), prev_n}, {s.grabbed.data(), grab_n}, {s.markers.data(), mark_n},
                         {s.mask.data(), mask_n}, {s.known.data(), known_n}, width, ds::color_depth::bits_24, false,
                         desktop, false, mask);
    };
    // Each row breaks one thing: a range shorter than the others, a short known desktop while the
    // desktop is shared, or a width of 0.
    struct { std::size_t p, g, m, k, kd, w; bool desktop; } bad[] = {
        {8, 7, 8, 8, 8, 4, false}, {8, 8, 7, 8, 8, 4, false}, {7, 8, 8, 8, 8, 4, false},
        {8, 8, 8, 4, 8, 4, false}, {8, 8, 8, 8, 2, 4, true},  {8, 8, 8, 8, 8, 0, false},
    };
    for (auto b : bad) {
        try {
            call(b.p, b.g, b.m, b.k, b.kd, b.w, b.desktop);
            ADD_FAILURE() << "no exception";
        } catch (const ds::exception& e) {
            EXPECT_EQ(e.message, L"color_reduce(): Invalid parameter ranges!");
        }
        EXPECT_EQ(s.markers, markers_before);
        EXPECT_EQ(s.previous[0], 0u);
    }
    EXPECT_NO_THROW(call(8, 8, 8, 8, 8, 4, false));
}

// The message is the table builder's own: the depth is refused there, on the way through the
// reduce.
TEST(ColorReduce, NegativeDepthIsRejected) {
    stripe s(4, 1);
    std::uint8_t mask = 0;
    try {
        s.reduce(ds::color_depth::type(-3), mask);
        FAIL();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"color_build_lookuptable(): Invalid bitdepth!");
    }
}

// Ten bytes hold two pixels of four bytes; the two left over belong to no pixel.
TEST(ColorReduce, ByteRangesDropTheRemainder) {
    std::uint8_t bytes[10] = {};
    auto p = ds::pixels::from_bytes(bytes, sizeof bytes);
    EXPECT_EQ(p.size, 2u);
}

// Marker 0 keeps the frame's 1, and 0x02000000 takes 30 from the known desktop. The other markers
// are stored whole, top byte included, and the one with 3 on top goes into the known desktop as
// well.
TEST(ColorUnreduce, AppliesMarkersToFrameAndKnownDesktop) {
    words markers = {0, 0x01ABCDEF, 0x02000000, 0x03123456, 0x01000000};
    words frame = {1, 2, 3, 4, 5};
    words known = {10, 20, 30, 40, 50};
    ds::color_unreduce({markers.data(), 5}, {frame.data(), 5}, {known.data(), 5});
    EXPECT_EQ(frame, (words{1, 0x01ABCDEF, 30, 0x03123456, 0x01000000}));
    EXPECT_EQ(known, (words{10, 20, 30, 0x03123456, 50}));

    EXPECT_EQ(message_of([] {
                  u32 a[2] = {}, b[1] = {}, c[1] = {};
                  ds::color_unreduce({a, 2}, {b, 1}, {c, 1});
              }),
              L"color_unreduce(): out range does not match in range!");
    EXPECT_EQ(message_of([] {
                  u32 a[2] = {}, b[2] = {}, c[1] = {};
                  ds::color_unreduce({a, 2}, {b, 2}, {c, 1});
              }),
              L"color_unreduce(): out range does not match known desktop range!");
}

// The guest starts from zeros, as do the host's previous frame and known desktop; the markers hold
// just differences, so the two sides must begin equal and apply each frame in order.
TEST(ColorReduce, GuestFrameFollowsHostFrame) {
    // host and guest kept in step over several random frames, desktop sharing on
    const std::size_t w = 37, h = 11, n = w * h;
    stripe host(w, h);
    words guest_frame(n, 0), guest_known(n, 0);
    std::uint32_t seed = 12345;
    auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (std::size_t i = 0; i < n; ++i) host.mask[i] = (rnd() & 3) == 0 ? ds::marker::not_shared : 0;
    for (int frame = 0; frame < 6; ++frame) {
        // About a third of the pixels change from frame to frame, so unchanged, restored and new
        // ones are mixed.
        for (auto& px : host.grabbed)
            if (rnd() % 3 == 0) px = rnd();
        std::uint8_t mask = 0;
        // The result is not needed: the markers are valid for an unchanged frame too.
        host.reduce(ds::color_depth::bits_12, mask, false, true);
        ds::color_unreduce({host.markers.data(), n}, {guest_frame.data(), n}, {guest_known.data(), n});
        for (std::size_t i = 0; i < n; ++i) {
            // The guest's words can carry the marker's top byte, which the host's do not, so the
            // colours alone are compared.
            ASSERT_EQ(guest_frame[i] & 0x00FFFFFF, host.previous[i]) << frame << " " << i;
        }
    }
}

} // namespace
