/*
 * Holds the rectangle encoder and decoder to fixed byte streams, to round trips and to a second,
 * cell-by-cell version of each written here. A stream is a 32-bit count of side bytes, those
 * bytes, zero padding to a multiple of four, then command words with a form in the upper bits and
 * a value in the rest. A command starts at the next open cell in reading order, and a cell once
 * covered is not written again. The comparisons run on random grids and random, partly cut streams
 * from fixed seeds.
 */
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using u32 = std::uint32_t;
using words = std::vector<u32>;
using bytes = std::vector<unsigned char>;

bytes encode(const words& cells, u32 width, u32 rows) {
    // encode writes through a bare pointer, so the buffer has to hold the worst case first and is
    // then cut to the returned length.
    bytes out(ds::rect_encoding::worst_case_bytes(cells.size()));
    ds::rect_encoding enc(width, rows);
    out.resize(enc.encode(cells.data(), out.data()));
    return out;
}

// fill marks cells the stream does not reach: they come back with it, which tells an unwritten
// cell from one written as 0.
words decode(const bytes& stream, u32 width, u32 rows, u32 fill = 0xAAAAAAAA) {
    words cells(std::size_t(width) * rows, fill);
    ds::rect_encoding dec(width, rows);
    dec.decode(stream.data(), stream.data() + stream.size(), cells.data());
    return cells;
}

bytes le(std::initializer_list<u32> ws) {
    bytes b;
    for (u32 w : ws)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
    return b;
}

// Side bytes hold sizes less one: 0xFF is (16 - 1) << 4 | (16 - 1), and (3 << 6) | 39 is 4 wide
// and 40 high. Words lie low byte first, so the form shows in the last byte of a command, as 0x10,
// 0x40 or 0x20. The full-HD stripe is wider than 256 and needs the extra word.
TEST(RectEncoding, KnownStreams) {
    // 16x16 of 5: one 16x16 rectangle, side byte 0xFF and three padding bytes
    EXPECT_EQ(encode(words(256, 5), 16, 16), (bytes{1, 0, 0, 0, 0xFF, 0, 0, 0, 0x05, 0, 0, 0x10}));
    // 17 wide: the 256x256 form with side bytes 16, 15
    EXPECT_EQ(encode(words(17 * 16, 5), 17, 16), (bytes{2, 0, 0, 0, 16, 15, 0, 0, 0x05, 0, 0, 0x40}));
    // an unchanged full-HD stripe: the extra-word form, 12 bytes in all
    EXPECT_EQ(encode(words(1920 * 10, 0), 1920, 10), le({0, 0x80000000u, (1920u << 16) + 10}));
    // 4 wide, 40 high: the 4x64 form
    EXPECT_EQ(encode(words(4 * 40, 7), 4, 40), (bytes{1, 0, 0, 0, (3 << 6) | 39, 0, 0, 0, 7, 0, 0, 0x20}));
}

// A run of height 1 gets one command per cell, not a rectangle, and the leading count word is not
// part of command_words().
TEST(RectEncoding, OneRowRunsGoOutAsSingleCells) {
    const words cells = {9, 9, 9, 9, 9};
    ds::rect_encoding enc(5, 1);
    bytes out(ds::rect_encoding::worst_case_bytes(5));
    out.resize(enc.encode(cells.data(), out.data()));
    EXPECT_EQ(out, le({0, 9, 9, 9, 9, 9}));
    EXPECT_EQ(enc.command_words(), 5u);
    EXPECT_EQ(enc.side_bytes(), 0u);
}

TEST(RectEncoding, RunsContinueThroughCoveredCells) {
    // rows: the 2x2 block of 1 at the left is covered by a rectangle first; row 1 then runs
    // 7 7 across columns 2-3 only. Round trip and command count show that covered cells are
    // skipped, not re-sent.
    const words cells = {1, 1, 2, 3,
                         1, 1, 7, 7};
    const bytes stream = encode(cells, 4, 2);
    EXPECT_EQ(decode(stream, 4, 2), cells);
    // 2x2 rect of 1 (16x16 form), then singles 2, 3, 7, 7
    EXPECT_EQ(stream, (bytes{1, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0, 0x10, 2, 0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0}));

    // row 1 runs 3 through the cells of the 2x2 rectangle of 2 and on to the 3 behind it, then
    // extends over row 2: one 4x2 rectangle that only fills the cells still open
    const words through = {1, 2, 2, 4,
                           3, 2, 2, 3,
                           3, 3, 3, 3};
    // The 1, the 2x2 of 2 and the 4 go out first. The 3 in row 1 then spans four columns, the
    // middle two already covered, and row 2 matches, so its side byte is (4 - 1) << 4 | (2 - 1) =
    // 0x31.
    const bytes s2 = encode(through, 4, 3);
    EXPECT_EQ(s2, (bytes{2, 0, 0, 0, 0x11, 0x31, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x10, 4, 0, 0, 0, 3, 0, 0, 0x10}));
    EXPECT_EQ(decode(s2, 4, 3), through);
    // without row 2 the run goes out as its two open cells; trailing covered cells never count
    const words two_rows(through.begin(), through.begin() + 8);
    EXPECT_EQ(encode(two_rows, 4, 2), (bytes{1, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x10, 4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}));
    const words trailing = {1, 2, 2,
                            3, 2, 2};
    // The covered 2s after the 3 end the row, so the run is cut back to one cell.
    EXPECT_EQ(encode(trailing, 3, 2), (bytes{1, 0, 0, 0, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x10, 3, 0, 0, 0}));
}

TEST(RectEncoding, PaddingFollowsSideByteCount) {
    // n 2x2 blocks of distinct values in a 2-row grid: n side bytes
    for (u32 n = 1; n <= 4; ++n) {
        words cells(4 * n);
        for (u32 b = 0; b < n; ++b)
            for (u32 r = 0; r < 2; ++r) cells[r * 2 * n + 2 * b] = cells[r * 2 * n + 2 * b + 1] = b + 1;
        const bytes stream = encode(cells, 2 * n, 2);
        EXPECT_EQ(stream[0], n);
        // The outer % 4 turns 4 into 0 when n is a multiple of four; for n = 1, 2, 3, 4 the
        // padding is 3, 2, 1, 0.
        const std::size_t padding = (4 - n % 4) % 4;
        EXPECT_EQ(stream.size(), 4 + n + padding + 4 * n) << n;
        for (std::size_t p = 0; p < padding; ++p) EXPECT_EQ(stream[4 + n + p], 0) << n;
        EXPECT_EQ(decode(stream, 2 * n, 2), cells);
    }
}

TEST(RectEncoding, RoundTripsMarkerGrids) {
    std::mt19937 rng(99);
    struct { u32 w, h; int change_pct; } shapes[] = {
        {1, 1, 100}, {1, 37, 50}, {37, 1, 50}, {64, 16, 0}, {64, 16, 10}, {64, 16, 100},
        {1920, 9, 10}, {300, 300, 3}, {257, 2, 100},
    };
    for (auto s : shapes) {
        words cells(std::size_t(s.w) * s.h, 0);
        // desktop-like: blocks of one colour with scattered single changes
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const u32 x = i % s.w, y = u32(i / s.w);
            if (int(rng() % 100) < s.change_pct) cells[i] = 0x01000000 | (rng() & 0xFFFFFF);
            else if ((x / 7 + y / 5) % 3 == 0) cells[i] = 0x01336699;
        }
        const bytes stream = encode(cells, s.w, s.h);
        EXPECT_LE(stream.size(), ds::rect_encoding::worst_case_bytes(cells.size()));
        EXPECT_EQ(decode(stream, s.w, s.h), cells) << s.w << "x" << s.h;
    }
}

// The encoding written out cell by cell, as plainly as it can be said: the encoder's wider
// steps must give the same bytes on every grid.
bytes encode_plainly(const words& cells, u32 w, u32 rows) {
    // Set for each cell a command has dealt with; the scan skips those as starting points and
    // looks through them when it measures a run.
    std::vector<bool> covered(cells.size(), false);
    words commands;
    bytes side;
    for (u32 y = 0; y < rows; ++y)
        for (u32 x = 0; x < w; ++x) {
            const std::size_t at = std::size_t(y) * w + x;
            if (covered[at]) continue;
            const u32 v = cells[at];
            // taken counts the cells passed, shut the covered ones among them, trailing the
            // covered ones since the last open cell. For 3, covered, covered, 3 they end as 4, 2,
            // 0; for 3, covered, covered at the row's end as 3, 2, 2.
            std::size_t taken = 0, shut = 0, trailing = 0;
            for (u32 j = x; j < w; ++j) {
                const std::size_t c = std::size_t(y) * w + j;
                if (!covered[c]) {
                    if (cells[c] != v) break;
                    covered[c] = true;
                    trailing = 0;
                } else {
                    ++shut;
                    ++trailing;
                }
                ++taken;
            }
            // Covered cells at the end are dropped, those in the middle stay: the examples give
            // length 4 with inner 2, and length 1 with inner 0.
            const std::size_t length = taken - trailing, inner = shut - trailing;
            u32 h = 1;
            for (; y + h < rows; ++h) {
                bool fits = true;
                for (std::size_t j = 0; j < length; ++j) {
                    const std::size_t c = std::size_t(y + h) * w + x + j;
                    // A covered cell fits whatever its value, since the decoder leaves it alone.
                    fits = fits && (covered[c] || cells[c] == v);
                }
                if (!fits) break;
            }
            if (h == 1) {
                // Only the open cells are sent; the decoder finds the next open cell by itself.
                for (std::size_t k = 0; k < length - inner; ++k) commands.push_back(v);
                continue;
            }
            // The order of the tests decides the form where several would do: 4x16 takes the
            // first, 4x40 the second, 5x40 the third with two side bytes, and anything past 256
            // either way the extra word.
            if (length <= 16 && h <= 16) {
                commands.push_back(ds::rect_form::rect_16x16 | v);
                side.push_back(static_cast<unsigned char>((length - 1) << 4 | (h - 1)));
            } else if (length <= 4 && h <= 64) {
                commands.push_back(ds::rect_form::rect_4x64 | v);
                side.push_back(static_cast<unsigned char>((length - 1) << 6 | (h - 1)));
            } else if (length <= 256 && h <= 256) {
                commands.push_back(ds::rect_form::rect_256x256 | v);
                side.push_back(static_cast<unsigned char>(length - 1));
                side.push_back(static_cast<unsigned char>(h - 1));
            } else {
                commands.push_back(ds::rect_form::rect_word | v);
                commands.push_back(static_cast<u32>(length << 16) + h);
            }
            // Starts at 1 because the scan along row y has marked that row's cells already.
            for (u32 k = 1; k < h; ++k)
                for (std::size_t j = 0; j < length; ++j) covered[std::size_t(y + k) * w + x + j] = true;
        }
    // Side bytes and commands are gathered apart because the count and all side bytes stand before
    // the first command.
    bytes out = le({static_cast<u32>(side.size())});
    out.insert(out.end(), side.begin(), side.end());
    while (out.size() % 4) out.push_back(0);
    for (u32 c : commands) {
        const bytes b = le({c});
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(RectEncoding, EncodesEveryGridAsThePlainAlgorithmDoes) {
    struct shape {
        u32 width, rows;
    };
    // widths about 32 and 64 meet the ends of the encoder's words
    const shape shapes[] = {{1, 1}, {1, 9}, {2, 3}, {3, 5}, {4, 4}, {5, 2}, {7, 7}, {9, 4}, {17, 18}, {31, 6}, {32, 7}, {33, 20},
                            {63, 5}, {64, 9}, {65, 6}, {129, 5}, {300, 12}, {1920, 3}};
    std::mt19937 rng(21);
    for (const shape& sh : shapes)
        for (int percent : {0, 1, 10, 50, 100})
            for (u32 values : {2u, 3u, 1u << 26}) { // few values make rectangles and covered stretches
                words cells(std::size_t(sh.width) * sh.rows, 0);
                // 1u << 26 stands for any 26-bit value, 0 included; otherwise the cell gets 1 to
                // values, different from the 0 background.
                for (u32& c : cells)
                    if (int(rng() % 100) < percent) c = values == (1u << 26) ? rng() & 0x03FFFFFF : 1 + rng() % values;
                EXPECT_EQ(encode(cells, sh.width, sh.rows), encode_plainly(cells, sh.width, sh.rows))
                    << sh.width << "x" << sh.rows << " at " << percent << " % of " << values << " values";
            }
}

// The decoding written out cell by cell, with a byte a cell for the open cells: the decoder's
// word-wide steps must write the same cells for every stream, hostile ones included.
words decode_plainly(const bytes& stream, u32 w, u32 rows, u32 fill, bool& threw) {
    const std::size_t total = std::size_t(w) * rows;
    words cells(total, fill);
    std::vector<bool> open(total, true);
    threw = false;
    const std::size_t size = stream.size();
    auto le32 = [&](std::size_t at) {
        return u32(stream[at]) | u32(stream[at + 1]) << 8 | u32(stream[at + 2]) << 16 | u32(stream[at + 3]) << 24;
    };
    if (size < 4) return cells;
    const std::size_t n = le32(0), padding = (4 - n % 4) % 4;
    // Compared by subtraction, so a huge count cannot wrap the sum: 0xFFFFFFFD plus its 3 padding
    // bytes is 0 in 32 bits.
    if (n > size - 4 || padding > size - 4 - n) return cells;
    std::size_t side = 4, cmd = 4 + n + padding, start = 0;
    bool first = true;
    auto put = [&](std::size_t c, u32 v) {
        // A cell is written at most once; a later command passing over it changes nothing.
        if (open[c]) cells[c] = v, open[c] = false;
    };
    auto run = [&](std::size_t count, u32 v) {
        // Counts covered cells too and goes on over the ends of rows, up to the end of the grid.
        for (std::size_t c = start; c < total && c - start < count; ++c) put(c, v);
    };
    auto rect = [&](std::size_t rw, std::size_t rh, u32 v) {
        const std::size_t x0 = start % w, y0 = start / w;
        // Clipped at the right edge and at the last row; differences are compared so that large
        // sizes need no sum.
        for (std::size_t y = y0; y < rows && y - y0 < rh; ++y)
            for (std::size_t x = x0; x < w && x - x0 < rw; ++x) put(y * w + x, v);
    };
    while (cmd < size) {
        if (size - cmd < 4) break;
        // The next command begins at the first open cell after the last start. A zero-sized
        // rectangle leaves its start cell open, yet the following command still moves past it.
        std::size_t c = first ? 0 : start + 1;
        first = false;
        while (c < total && !open[c]) ++c;
        // With no open cell left the decoding ends before the next word is looked at, so an
        // unknown form there does not throw.
        if (c == total) break;
        start = c;
        const u32 word = le32(cmd), v = word & ds::rect_form::value_mask;
        cmd += 4;
        const u32 form = word & ds::rect_form::form_mask;
        const std::size_t operands = form == ds::rect_form::run_short || form == ds::rect_form::rect_16x16 ||
                                             form == ds::rect_form::rect_4x64
                                         ? 1
                                     : form == ds::rect_form::run_long || form == ds::rect_form::rect_256x256 ? 2
                                                                                                               : 0;
        // 4 + n is the end of the side bytes; a command whose operands are not all there writes
        // nothing and ends the decoding.
        if (4 + n - side < operands) break;
        const unsigned b1 = operands ? stream[side] : 0, b2 = operands == 2 ? stream[side + 1] : 0;
        side += operands;
        if (form == ds::rect_form::single) {
            put(start, v);
        } else if (form == ds::rect_form::run_short) {
            run(b1 + 1, v);
        } else if (form == ds::rect_form::run_long) {
            // Taken without the + 1 of the short form: 1, 0 is 256 cells and 0, 0 is none.
            run(b1 * 256 + b2, v);
        } else if (form == ds::rect_form::rect_16x16) {
            rect((b1 >> 4) + 1, (b1 & 15) + 1, v);
        } else if (form == ds::rect_form::rect_4x64) {
            rect((b1 >> 6) + 1, (b1 & 63) + 1, v);
        } else if (form == ds::rect_form::rect_256x256) {
            rect(b1 + 1, b2 + 1, v);
        } else if (form == ds::rect_form::rect_word) {
            if (size - cmd < 4) break;
            const u32 extra = le32(cmd);
            cmd += 4;
            rect(extra >> 16, extra & 0xFFFF, v);
        } else {
            threw = true;
            break;
        }
    }
    return cells;
}

// A stream of random commands of every form (mostly single cells and small rectangles, as
// pictures have them; now and then a huge one, an unknown form or a cut).
bytes random_stream(std::mt19937& rng) {
    // A form is as likely as it is often listed: 4 of 11 are single cells, 2 are 16x16 rectangles.
    static const u32 forms[] = {ds::rect_form::single,     ds::rect_form::single,       ds::rect_form::single,
                                ds::rect_form::single,     ds::rect_form::rect_16x16,   ds::rect_form::rect_16x16,
                                ds::rect_form::rect_4x64,  ds::rect_form::rect_256x256, ds::rect_form::rect_word,
                                ds::rect_form::run_short,  ds::rect_form::run_long};
    bytes side;
    words commands;
    const std::size_t count = rng() % 400;
    for (std::size_t i = 0; i < count; ++i) {
        // streaks of single cells, which the decoder takes four at a time
        if (rng() % 4 == 0) {
            for (u32 k = rng() % 40; k; --k) commands.push_back(rng() & ds::rect_form::value_mask);
        }
        // About one command in 200 gets 0x0C000000, which matches none of the known forms.
        const u32 form = rng() % 200 == 0 ? 0x0C000000u : forms[rng() % std::size(forms)];
        commands.push_back(form | (rng() & ds::rect_form::value_mask));
        // One in eight is wholly random and can be far larger than the grid; the others are at
        // most 299 by 39 and may be 0 in either direction.
        if (form == ds::rect_form::rect_word) commands.push_back(rng() % 8 == 0 ? rng() : (rng() % 300) << 16 | rng() % 40);
        const int operands = form == ds::rect_form::run_long || form == ds::rect_form::rect_256x256 ? 2
                             : form == ds::rect_form::single || form == ds::rect_form::rect_word ? 0
                                                                                                 : 1;
        for (int k = 0; k < operands; ++k) side.push_back(static_cast<unsigned char>(rng() % 3 ? rng() % 40 : rng()));
    }
    bytes out = le({static_cast<u32>(side.size())});
    out.insert(out.end(), side.begin(), side.end());
    while (out.size() % 4) out.push_back(0);
    for (u32 c : commands) {
        const bytes b = le({c});
        out.insert(out.end(), b.begin(), b.end());
    }
    // One stream in eight is cut at any length from 0 to the whole, so the end can fall in the
    // count, the side bytes or a command word.
    if (rng() % 8 == 0) out.resize(rng() % (out.size() + 1));
    return out;
}

TEST(RectEncoding, DecodesEveryStreamAsThePlainAlgorithmDoes) {
    struct shape {
        u32 width, rows;
    };
    // widths about 16, 32 and 64 meet the ends of the decoder's words and its 16-cell rows
    const shape shapes[] = {{1, 1},  {1, 40},  {3, 5},   {15, 3},  {16, 16}, {17, 9},  {31, 4},  {32, 6},
                            {33, 5}, {63, 7},  {64, 5},  {65, 9},  {100, 3}, {127, 3}, {128, 4}, {200, 20}, {1920, 4}};
    std::mt19937 rng(47);
    for (const shape& sh : shapes)
        for (int round = 0; round < 25; ++round) {
            const bytes stream = random_stream(rng);
            bool plain_threw = false;
            const words expected = decode_plainly(stream, sh.width, sh.rows, 0xEEEEEEEE, plain_threw);
            words cells(std::size_t(sh.width) * sh.rows + 20, 0xEEEEEEEE); // 20 more: nothing is written there
            ds::rect_encoding dec(sh.width, sh.rows);
            bool threw = false;
            try {
                dec.decode(stream.data(), stream.data() + stream.size(), cells.data());
            } catch (const ds::exception&) {
                threw = true;
            }
            // The cells are compared below after a throw too, so both decoders must have written
            // the same ones before it.
            EXPECT_EQ(threw, plain_threw) << sh.width << "x" << sh.rows << " round " << round;
            for (std::size_t i = expected.size(); i < cells.size(); ++i) ASSERT_EQ(cells[i], 0xEEEEEEEEu) << "beyond the grid";
            cells.resize(expected.size());
            ASSERT_EQ(cells, expected) << sh.width << "x" << sh.rows << " round " << round;
        }
}

TEST(RectEncoding, EncodesInPlace) {
    // One word more than the grid, for the count: with a command per cell the output needs 241
    // words, exactly this buffer.
    words buffer(1 + 40 * 6, 0);
    for (std::size_t i = 0; i < 40 * 6; ++i) buffer[i] = (i % 7 == 0) ? 0x01000001 + u32(i) : 0x02000000;
    // Kept aside, as encoding overwrites the grid it reads.
    const words cells(buffer.begin(), buffer.begin() + 40 * 6);
    ds::rect_encoding enc(40, 6);
    // Input and output begin at the same address, so no output may land on cells still to be read.
    const std::size_t n = enc.encode(buffer.data(), reinterpret_cast<unsigned char*>(buffer.data()));
    const bytes stream(reinterpret_cast<unsigned char*>(buffer.data()), reinterpret_cast<unsigned char*>(buffer.data()) + n);
    EXPECT_EQ(decode(stream, 40, 6), cells);
}

TEST(RectEncoding, DecodesRunForms) {
    // 0x08000000 with 1, 0 covers 256 cells; 0x04000000 with 0 covers one
    const bytes stream = [] {
        // Three side bytes and one of padding: the long run takes 1, 0 and the short one the last
        // 0.
        bytes b{3, 0, 0, 0, 1, 0, 0, 0};
        for (u32 w : {0x08000005u, 0x04000006u, 0x00000007u})
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(w >> (8 * i)));
        return b;
    }();
    const words out = decode(stream, 100, 3, 0xEE);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i], 5u) << i;
    EXPECT_EQ(out[256], 6u);
    EXPECT_EQ(out[257], 7u);
    EXPECT_EQ(out[258], 0xEEu) << "cells no command reaches keep their contents";
}

TEST(RectEncoding, HostileStreams) {
    // A cut stream ends the decoding and keeps what came before; only an unknown form throws.
    const words untouched(48, 0xEE);
    words first_two = untouched;
    first_two[0] = 5, first_two[1] = 6;
    bytes cut_word = le({0, 5, 6});
    cut_word.insert(cut_word.end(), {7, 0});
    struct { const char* what; bytes stream; bool throws; const words* expected; } cases[] = {
        {"unknown form", le({0, 0x0C000001}), true, nullptr},
        {"empty stream", {}, false, &untouched},
        {"short count", {1, 0}, false, &untouched},
        {"count beyond stream", le({0xFFFFFFFF, 0}), false, &untouched},
        {"count wraps with padding", le({0xFFFFFFFD}), false, &untouched},
        {"side byte missing", le({0, 5, 6, 0x10000001}), false, &first_two},
        {"second side byte missing", {1, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0x40}, false, &first_two},
        {"extra word missing", le({0, 5, 6, 0x80000001}), false, &first_two},
        {"partial command word", cut_word, false, &first_two},
        {"huge rectangle is clipped", le({0, 0x80000003, 0xFFFFFFFF}), false, nullptr},
        {"huge run is clipped", {2, 0, 0, 0, 0xFF, 0xFF, 0, 0, 4, 0, 0, 0x08}, false, nullptr},
        {"commands beyond the last open cell", le({0, 0x80000003, 0xFFFFFFFF, 5, 6, 7, 0x0C000000}), false, nullptr},
        {"zero-sized rectangle", le({0, 0x80000003, 0, 1}), false, nullptr},
    };
    for (auto& c : cases) {
        words cells = untouched;
        ds::rect_encoding dec(12, 4);
        bool threw = false;
        try {
            dec.decode(c.stream.data(), c.stream.data() + c.stream.size(), cells.data());
        } catch (const ds::exception& e) {
            threw = true;
            if (std::string(c.what) == "unknown form") {
                EXPECT_EQ(e.message, L"rect_encoding::decode read an unknown Encoding!!");
            }
        }
        EXPECT_EQ(threw, c.throws) << c.what;
        if (c.expected) {
            EXPECT_EQ(cells, *c.expected) << c.what;
        }
    }
    // the clipped rectangle filled the grid and nothing else
    words cells(12 * 4 + 8, 0xEE);
    const bytes huge = le({0, 0x80000003, 0xFFFFFFFF});
    ds::rect_encoding dec(12, 4);
    dec.decode(huge.data(), huge.data() + huge.size(), cells.data());
    for (std::size_t i = 0; i < 48; ++i) ASSERT_EQ(cells[i], 3u);
    for (std::size_t i = 48; i < cells.size(); ++i) ASSERT_EQ(cells[i], 0xEEu);
}

} // namespace
