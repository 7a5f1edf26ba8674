#include "engine/rect_encoding.hpp"

#include "foundation/exception.hpp"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ds {

namespace {

struct working_storage {
    // the decoder's map, a bit a cell, set while the cell is open, and a stop bit past the last cell
    zbk::raw_vector<std::uintptr_t> open;
    zbk::raw_vector<unsigned char> side;
    zbk::raw_vector<std::uint32_t> commands;
    zbk::raw_vector<std::uintptr_t> covered;   // the encoder's map, a bit a cell
    zbk::raw_vector<std::uintptr_t> row_masks; // the encoder's masks of the row at hand
    zbk::raw_vector<std::size_t> row_out;      // where each word of the row's open cells went out
    struct rect_at {
        std::size_t x, e;
        std::uint32_t word, extra;
        bool two_words;
    };
    zbk::raw_vector<rect_at> row_rects; // the row's rectangles, in order
};

// one per thread: the stripes of one picture are decoded side by side
working_storage& storage() {
    thread_local working_storage s;
    return s;
}

inline void put_le32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline std::uint32_t get_le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

} // namespace

rect_encoding::rect_encoding(std::uint32_t cells_per_row, std::uint32_t rows) : width_(cells_per_row), rows_(rows) {
    const std::uint64_t cells = std::uint64_t(cells_per_row) * rows;
    if (cells > std::numeric_limits<std::size_t>::max() / 8)
        throw ds::exception(L"rect_encoding: grid too large!");
    cells_ = static_cast<std::size_t>(cells);
    working_storage& s = storage();
    // the stop bit lies one past the cell after the last, so that no four open cells in a row reach it
    constexpr std::size_t bits = sizeof(std::uintptr_t) * 8;
    const std::size_t stop = cells_ + 1;
    s.open.resize(stop / bits + 2); // a spare word: a row's 16 cells may reach into the next word
    std::uintptr_t* map = s.open.data();
    std::memset(map, 0xFF, cells_ / bits * sizeof *map);
    map[stop / bits] = map[stop / bits + 1] = 0;
    map[cells_ / bits] = (std::uintptr_t(1) << (cells_ % bits)) - 1;
    map[stop / bits] |= std::uintptr_t(1) << (stop % bits);
    s.side.clear();
    s.commands.clear();
}

namespace {

// The encoder keeps its own map of covered cells, one bit a cell in words of the machine's width,
// so that a row's run starts come out of a few word operations and are walked by their set bits
// instead of by a branch a cell.
using mask = std::uintptr_t;
constexpr std::size_t mask_bits = sizeof(mask) * 8;

inline unsigned low_bit(mask m) {
    if constexpr (mask_bits == 64) return static_cast<unsigned>(__builtin_ctzll(m));
    else return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(m)));
}
inline unsigned high_bit(mask m) {
    if constexpr (mask_bits == 64) return 63u - static_cast<unsigned>(__builtin_clzll(m));
    else return 31u - static_cast<unsigned>(__builtin_clz(static_cast<unsigned>(m)));
}
inline unsigned count_bits(mask m) {
    std::uint64_t x = m;
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}
// bits [0, n), n <= mask_bits
inline mask low_bits(std::size_t n) { return n >= mask_bits ? ~mask(0) : (mask(1) << n) - 1; }

// Bit j set where a[j] == b[j], for j < n <= mask_bits.
inline mask equal_bits(const std::uint32_t* a, const std::uint32_t* b, std::size_t n) {
    mask m = 0;
    std::size_t j = 0;
#if defined(__SSE2__)
    for (; j + 16 <= n; j += 16) {
        const __m128i* pa = reinterpret_cast<const __m128i*>(a + j);
        const __m128i* pb = reinterpret_cast<const __m128i*>(b + j);
        const __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
        const __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        const __m128i e2 = _mm_cmpeq_epi32(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2));
        const __m128i e3 = _mm_cmpeq_epi32(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3));
        const __m128i e = _mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
        m |= mask(static_cast<unsigned>(_mm_movemask_epi8(e))) << j;
    }
#endif
    for (; j < n; ++j) m |= mask(a[j] == b[j]) << j;
    return m;
}

// Bit j set where p[j] == v, for j < 16 (p[0, 16) lies in the grid).
inline unsigned equal_to_bits(const std::uint32_t* p, std::uint32_t v) {
#if defined(__SSE2__)
    const __m128i vv = _mm_set1_epi32(static_cast<int>(v));
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    const __m128i e0 = _mm_cmpeq_epi32(_mm_loadu_si128(q), vv);
    const __m128i e1 = _mm_cmpeq_epi32(_mm_loadu_si128(q + 1), vv);
    const __m128i e2 = _mm_cmpeq_epi32(_mm_loadu_si128(q + 2), vv);
    const __m128i e3 = _mm_cmpeq_epi32(_mm_loadu_si128(q + 3), vv);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3))));
#else
    unsigned m = 0;
    for (unsigned j = 0; j < 16; ++j) m |= unsigned(p[j] == v) << j;
    return m;
#endif
}

// Bit j set where p[j] == v, for j < n <= mask_bits; `room` cells of the grid lie from p on.
inline mask equal_to_mask(const std::uint32_t* p, std::uint32_t v, std::size_t n, std::size_t room) {
#if defined(__SSE2__)
    if (n <= 4 && room >= 4)
        return static_cast<mask>(_mm_movemask_ps(_mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(static_cast<int>(v))))));
#endif
    mask m = 0;
    std::size_t j = 0;
    for (; j < n && room - j >= 16; j += 16) m |= mask(equal_to_bits(p + j, v)) << j;
    for (; j < n; ++j) m |= mask(p[j] == v) << j;
    return m;
}

// Sixteen bits of a row's map from bit `at` (the map has a spare word at its end).
inline unsigned map_bits(const mask* row, std::size_t at) {
    const std::size_t k = at / mask_bits, b = at % mask_bits;
    const mask m = (row[k] >> b) | ((row[k + 1] << 1) << (mask_bits - 1 - b));
    return static_cast<unsigned>(m & 0xFFFF);
}

// Marks [s, s + n) covered in a row's map.
inline void cover_bits(mask* row, std::size_t s, std::size_t n) {
    std::size_t k = s / mask_bits, b = s % mask_bits;
    while (n) {
        const std::size_t here = n < mask_bits - b ? n : mask_bits - b;
        row[k++] |= low_bits(here) << b;
        n -= here;
        b = 0;
    }
}

// Whether the n cells of a row from s all hold v or are covered; `room` cells of the grid follow
// the row's start.
inline bool row_fits(const std::uint32_t* row, const mask* map, std::size_t s, std::size_t n, std::size_t room,
                     std::uint32_t v) {
    for (std::size_t j = s; j < s + n; j += 16) {
        const std::size_t here = s + n - j < 16 ? s + n - j : 16;
        unsigned eq;
        if (room - j >= 16) {
            eq = equal_to_bits(row + j, v);
        } else {
            eq = 0;
            for (std::size_t i = 0; i < here; ++i) eq |= unsigned(row[j + i] == v) << i;
        }
        const unsigned want = (1u << here) - 1;
        if (((eq | map_bits(map, j)) & want) != want) return false;
    }
    return true;
}

// One word's open cells `m` of src[0, n) as single-cell commands; a whole word (`all`) is copied
// as it stands.
inline std::uint32_t* put_word_singles(std::uint32_t* command, const std::uint32_t* src, mask m, mask all, std::size_t n) {
    if (m == all) {
        std::size_t j = 0;
#if defined(__SSE2__)
        for (; j + 4 <= n; j += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(command + j), _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
#endif
        for (; j < n; ++j) command[j] = src[j];
        return command + n;
    }
    for (; m; m &= m - 1) *command++ = rect_form::single | src[low_bit(m)];
    return command;
}

// The open cells of row[a, b) go out as single-cell commands, in order (a run's open cells all
// hold its value). Whole open words are copied as they stand.
inline std::uint32_t* put_singles(std::uint32_t* command, const std::uint32_t* row, const mask* open, std::size_t a,
                                  std::size_t b) {
    while (a < b) {
        const std::size_t k = a / mask_bits, ab = a % mask_bits;
        const std::size_t n = b - a < mask_bits - ab ? b - a : mask_bits - ab;
        const mask all = ~mask(0) >> (mask_bits - n);
        command = put_word_singles(command, row + a, (open[k] >> ab) & all, all, n);
        a += n;
    }
    return command;
}

// The highest set bit of bits[0, e) at or after a word that has one (the caller knows there is one).
inline std::size_t last_set_before(const mask* bits, std::size_t e) {
    std::size_t k = e / mask_bits;
    mask m = bits[k] & low_bits(e % mask_bits);
    while (!m) m = bits[--k];
    return k * mask_bits + high_bit(m);
}

// Writes `value` into the open cells of [from, stop) and covers them all.
inline void fill(std::uint32_t* cells, mask* map, std::size_t from, std::size_t stop, std::uint32_t value) {
    while (from < stop) {
        const std::size_t k = from / mask_bits, b = from % mask_bits;
        const std::size_t n = stop - from < mask_bits - b ? stop - from : mask_bits - b;
        const mask range = low_bits(n) << b, open = map[k] & range;
        std::uint32_t* const p = cells + k * mask_bits;
        if (open == range) {
            for (std::size_t i = b; i < b + n; ++i) p[i] = value;
        } else {
            for (mask m = open; m; m &= m - 1) p[low_bit(m)] = value;
        }
        map[k] &= ~range;
        from += n;
    }
}

} // namespace

std::size_t rect_encoding::encode(const std::uint32_t* cells, unsigned char* output) {
    working_storage& s = storage();
    const std::size_t w = width_;
    const std::size_t rows = rows_, total = cells_;
    const std::size_t words = (w + mask_bits - 1) / mask_bits;
    // Every command covers at least one cell, a rectangle with operands at least two, so neither
    // buffer outgrows the grid: sized once, they are written through cursors.
    s.commands.resize(total + 8);
    s.side.resize(total + 1);
    s.covered.resize(words * rows + 1);
    std::memset(s.covered.data(), 0, s.covered.size() * sizeof(mask));
    const std::size_t stride = words + 1; // room for the start bit at the row's end
    s.row_masks.resize(5 * stride);
    s.row_out.resize(stride);
    s.row_rects.resize(w + 1);
    std::uint32_t* command = s.commands.data();
    unsigned char* side = s.side.data();
    mask* const map = s.covered.data();
    mask* const open = s.row_masks.data();
    mask* const starts = open + stride;
    mask* const bad = starts + stride;  // open, and the cell below holds another value (or there is none)
    mask* const check = bad + stride;   // covered here, open below: the cell below must hold the run's value
    mask* const emit = check + stride;  // the row's cells that go out as single cells or start a rectangle
    std::size_t* const row_out = s.row_out.data();
    working_storage::rect_at* const rects = s.row_rects.data();

    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint32_t* row = cells + y * w;
        const mask* here_map = map + y * words;
        const bool below = y + 1 < rows;
        const mask* next_map = here_map + words;

        // A run starts at an open cell whose value differs from the open cell before it (the first
        // open cell always): covered cells between do not end a run.
        mask carry_open = 0, carry_equal = 0, any = 0;
        std::ptrdiff_t last_open = -1;
        for (std::size_t k = 0; k < words; ++k) {
            const std::size_t base = k * mask_bits;
            const std::size_t n = w - base < mask_bits ? w - base : mask_bits;
            const mask valid = low_bits(n);
            const mask o = ~here_map[k] & valid;
            open[k] = emit[k] = o;
            check[k] = below ? ~o & ~next_map[k] & valid : 0;
            if (!o) {
                starts[k] = bad[k] = 0;
                carry_open = 0;
                continue;
            }
            any |= o;
            // an open cell's neighbour below is open too (a rectangle over it would cover this cell)
            bad[k] = below ? o & ~equal_bits(row + base, row + w + base, n) : o;
            const mask equal_next = equal_bits(row + base, row + base + 1, w - 1 - base < n ? w - 1 - base : n);
            const mask open_left = o << 1 | carry_open, equal_left = equal_next << 1 | carry_equal;
            carry_open = o >> (mask_bits - 1);
            carry_equal = equal_next >> (mask_bits - 1);
            mask b = o & ~(open_left & equal_left);
            // open cells after a covered stretch: compared with the open cell before the stretch
            for (mask t = o & ~open_left; t; t &= t - 1) {
                const unsigned i = low_bit(t);
                const mask lower = o & low_bits(i);
                const std::ptrdiff_t p = lower ? std::ptrdiff_t(base + high_bit(lower)) : last_open;
                const bool same = p >= 0 && row[base + i] == row[p >= 0 ? p : 0];
                b &= ~(mask(same) << i);
            }
            last_open = std::ptrdiff_t(base + high_bit(o));
            starts[k] = b;
        }
        if (!any) continue;
        starts[words] = open[words] = bad[words] = check[words] = 0;
        starts[w / mask_bits] |= mask(1) << (w % mask_bits); // the row's end closes the last run

        // Runs with an open cell whose neighbour below differs go out as single cells. Such a run is
        // found by a carry: a one added at a bad cell inside it (or just past its start, when the
        // start is bad) runs up through the run's other cells and lands on the next start.
        const std::size_t last_word = w / mask_bits;
        mask carry = 0, shifted = 0;
        std::size_t first = 0;
        while (!starts[first]) ++first;
        std::size_t found = 0;
        bool long_rect = false;
        for (std::size_t k = 0; k <= last_word; ++k) {
            const mask st = starts[k], gaps = ~st;
            const mask start_bad = bad[k] & st;
            const mask add = (bad[k] & gaps) | start_bad << 1 | shifted;
            shifted = start_bad >> (mask_bits - 1);
            const mask t = gaps + add;
            const mask u = t + carry;
            carry = mask(t < gaps) | mask(u < t);
            mask good_ends = st & ~u;
            if (k == first) good_ends &= ~(st & (~st + 1)); // the first start ends no run
            for (; good_ends; good_ends &= good_ends - 1) {
                const std::size_t base = k * mask_bits, e = base + low_bit(good_ends);
                const mask starts_before = st & low_bits(e - base);
                std::size_t x, last;
                bool fits = true;
                // the covered cells above open ones below must hold v there
                if (starts_before) {
                    // the run lies in this word
                    x = base + high_bit(starts_before);
                    last = base + high_bit(open[k] & low_bits(e - base));
                    const mask range = (~mask(0) >> (mask_bits - (last - x + 1))) << (x - base);
                    for (mask c = range & check[k]; c; c &= c - 1)
                        if (row[w + base + low_bit(c)] != row[x]) {
                            fits = false;
                            break;
                        }
                } else {
                    x = last_set_before(starts, e);
                    last = last_set_before(open, e);
                }
                const std::size_t length = last - x + 1;
                const std::uint32_t v = row[x];
                for (std::size_t i = x / mask_bits, kl = last / mask_bits; !starts_before && i <= kl && fits; ++i) {
                    const mask range = (i == x / mask_bits ? ~low_bits(x % mask_bits) : ~mask(0)) &
                                       (i == kl ? low_bits(last % mask_bits + 1) : ~mask(0));
                    for (mask c = range & check[i]; c; c &= c - 1)
                        if (row[w + i * mask_bits + low_bit(c)] != v) {
                            fits = false;
                            break;
                        }
                }
                if (!fits) continue;
                // extend downwards, covering each row that fits as it is found
                std::size_t h = 2;
                const std::size_t xb = x % mask_bits;
                if (xb + length <= mask_bits) {
                    // within one word of the map: one mask tests and covers each row
                    const mask range = (~mask(0) >> (mask_bits - length)) << xb;
                    mask* m = map + (y + 1) * words + x / mask_bits;
                    *m |= range;
                    const std::uint32_t* p = cells + (y + 2) * w + x;
                    for (; y + h < rows; ++h, p += w) {
                        m += words;
                        const mask eq = equal_to_mask(p, v, length, total - static_cast<std::size_t>(p - cells));
                        if (((eq << xb | *m) & range) != range) break;
                        *m |= range;
                    }
                } else {
                    cover_bits(map + (y + 1) * words, x, length);
                    while (y + h < rows) {
                        const std::size_t r = y + h;
                        if (!row_fits(cells + r * w, map + r * words, x, length, total - r * w, v)) break;
                        cover_bits(map + r * words, x, length);
                        ++h;
                    }
                }
                working_storage::rect_at& r = rects[found++];
                r.x = x;
                r.e = e;
                r.extra = 0;
                r.two_words = false;
                if (length <= 16 && h <= 16) {
                    r.word = rect_form::rect_16x16 | v;
                    *side++ = static_cast<unsigned char>((length - 1) << 4 | (h - 1));
                } else if (length <= 4 && h <= 64) {
                    r.word = rect_form::rect_4x64 | v;
                    *side++ = static_cast<unsigned char>((length - 1) << 6 | (h - 1));
                } else if (length <= 256 && h <= 256) {
                    r.word = rect_form::rect_256x256 | v;
                    *side++ = static_cast<unsigned char>(length - 1);
                    *side++ = static_cast<unsigned char>(h - 1);
                } else {
                    r.word = rect_form::rect_word | v;
                    r.extra = static_cast<std::uint32_t>(length << 16) + static_cast<std::uint32_t>(h);
                    r.two_words = long_rect = true;
                }
                // the rectangle's command goes out in place of its first cell; its other cells not at all
                if (length > 1) {
                    std::size_t a = x + 1, k2 = a / mask_bits;
                    const std::size_t b = last + 1, kb = (b - 1) / mask_bits;
                    if (k2 == kb) {
                        emit[k2] &= ~((~mask(0) >> (mask_bits - (b - a))) << (a % mask_bits));
                    } else {
                        emit[k2] &= low_bits(a % mask_bits);
                        while (++k2 < kb) emit[k2] = 0;
                        emit[kb] &= ~low_bits((b - 1) % mask_bits + 1);
                    }
                }
            }
        }

        if (long_rect) {
            // the two-word form has no single cell to stand in for: the row goes out piece by piece
            std::size_t cursor = 0;
            for (std::size_t i = 0; i < found; ++i) {
                command = put_singles(command, row, open, cursor, rects[i].x);
                *command++ = rects[i].word;
                if (rects[i].two_words) *command++ = rects[i].extra;
                cursor = rects[i].e;
            }
            command = put_singles(command, row, open, cursor, w);
            continue;
        }
        // the row's single cells and rectangle starts in order, then each rectangle's command over its start
        std::uint32_t* const out = command;
        for (std::size_t k = 0; k < words; ++k) {
            row_out[k] = static_cast<std::size_t>(command - out);
            const std::size_t base = k * mask_bits;
            const std::size_t n = w - base < mask_bits ? w - base : mask_bits;
            command = put_word_singles(command, row + base, emit[k], low_bits(n), n);
        }
        for (std::size_t i = 0; i < found; ++i) {
            const std::size_t x = rects[i].x, k = x / mask_bits;
            out[row_out[k] + count_bits(emit[k] & low_bits(x % mask_bits))] = rects[i].word;
        }
    }
    s.commands.resize(static_cast<std::size_t>(command - s.commands.data()));
    s.side.resize(static_cast<std::size_t>(side - s.side.data()));

    side_bytes_ = s.side.size();
    command_words_ = s.commands.size();
    const std::size_t padding = (4 - side_bytes_ % 4) % 4;
    put_le32(output, static_cast<std::uint32_t>(side_bytes_));
    unsigned char* out = output + 4;
    if (side_bytes_) std::memcpy(out, s.side.data(), side_bytes_);
    out += side_bytes_;
    for (std::size_t k = 0; k < padding; ++k) *out++ = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // the words are already in stream order
    if (command_words_) std::memcpy(out, s.commands.data(), 4 * command_words_);
    out += 4 * command_words_;
#else
    for (std::uint32_t c : s.commands) {
        put_le32(out, c);
        out += 4;
    }
#endif
    return static_cast<std::size_t>(out - output);
}

void rect_encoding::decode(const unsigned char* begin, const unsigned char* end, std::uint32_t* cells) {
    working_storage& s = storage();
    mask* const map = s.open.data();
    const std::size_t w = width_, total = cells_;
    // A stream cut short ends the decoding where it breaks off; the cells written so far stay.
    const std::size_t length = begin && end > begin ? static_cast<std::size_t>(end - begin) : 0;
    if (length < 4) return;
    const std::uint32_t n = get_le32(begin);
    const std::size_t padding = (4 - n % 4) % 4;
    if (n > length - 4 || padding > length - 4 - n) return;
    const unsigned char* side = begin + 4;
    const unsigned char* const side_end = side + n;
    const unsigned char* cmd = side_end + padding;

    // The search for the next open cell: `k` is the map word it is in, `rest` that word's open
    // cells after the previous command's start. Commands start in row order and cover nothing
    // before their start, so a single cell need not be marked in the map: the search has passed it.
    std::size_t k = 0;
    mask rest = map[0];
    // the row of the last rectangle's start, followed as the starts move on instead of divided out
    std::size_t y = 0, row_end = w;
    auto rect = [&](std::size_t start, std::size_t rw, std::size_t rh, std::uint32_t value) {
        while (start >= row_end) row_end += w, ++y;
        const std::size_t x0 = start - (row_end - w);
        if (rw > w - x0) rw = w - x0; // clipped to the grid before looping
        if (rh > rows_ - y) rh = rows_ - y;
        std::size_t r = 0, a = start;
#if defined(__SSE2__)
        // Narrow ones, most of them, where the grid has room for 16 cells from each row's start:
        // 16 cells a row are blended by the row's open bits, with no branch on which cells are open.
        if (rw <= 16 && rh && start + (rh - 1) * w + 16 <= total) {
            const unsigned want = (1u << rw) - 1;
            const __m128i vv = _mm_set1_epi32(static_cast<int>(value));
            for (; r < rh; ++r, a += w) {
                const std::size_t kk = a / mask_bits, b = a % mask_bits;
                const unsigned open = static_cast<unsigned>((map[kk] >> b) | ((map[kk + 1] << 1) << (mask_bits - 1 - b))) & want;
                const __m128i bits = _mm_set1_epi32(static_cast<int>(open));
                __m128i lanes = _mm_setr_epi32(1, 2, 4, 8);
                __m128i* p = reinterpret_cast<__m128i*>(cells + a);
                for (int g = 0; g < 4; ++g, ++p, lanes = _mm_slli_epi32(lanes, 4)) {
                    const __m128i m = _mm_cmpeq_epi32(_mm_and_si128(bits, lanes), lanes);
                    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(m, vv), _mm_andnot_si128(m, _mm_loadu_si128(p))));
                }
                map[kk] &= ~(mask(want) << b);
                map[kk + 1] &= ~((mask(want) >> 1) >> (mask_bits - 1 - b));
            }
            return;
        }
#endif
        for (; r < rh; ++r, a += w) fill(cells, map, a, a + rw, value);
    };

    std::size_t streak = 0; // single cells one after the other
    while (end - cmd >= 4) {
        while (!rest) rest = map[++k]; // ends at the stop bit past the last cell
        const std::size_t start = k * mask_bits + low_bit(rest);
        if (start >= total) return; // what remains has no open cell to go to
        const std::uint32_t word = get_le32(cmd);
        if ((word & rect_form::form_mask) == rect_form::single) { // most commands of a busy picture
#if defined(__SSE2__)
            // A streak of single cells into open cells in a row, the bulk of a busy picture: four at
            // a time with one test and one store, counted along the open stretch of the word. Tried
            // only after a long streak of single cells: the short streaks between a sparse picture's
            // rectangles are coded faster one by one than with a branch that goes either way.
            if (streak >= 48) {
                const unsigned b = low_bit(rest);
                const mask after = ~(rest >> b); // the stop bit follows a closed cell: never part of a stretch
                const std::size_t stretch = after ? low_bit(after) : mask_bits;
                std::size_t n = 0;
                for (; n + 4 <= stretch && end - cmd >= 16; n += 4, cmd += 16) {
                    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cmd)); // little-endian
                    const __m128i forms = _mm_and_si128(words, _mm_set1_epi32(static_cast<int>(rect_form::form_mask)));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi32(forms, _mm_setzero_si128())) != 0xFFFF) break;
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + start + n), words); // a single's word is its value
                }
                if (n) {
                    rest &= ~low_bits(b + n);
                    continue;
                }
                // an open stretch too short for four ends no streak: a busy picture's go on past it
            }
            ++streak;
#endif
            cells[start] = word;
            rest &= rest - 1;
            cmd += 4;
            continue;
        }
        streak = 0;
        rest &= rest - 1;
        cmd += 4;
        const std::uint32_t value = word & rect_form::value_mask;
        // operands are taken before anything is written: a command without them writes nothing
        switch (word >> 26) {
        case rect_form::run_short >> 26: {
            if (side_end - side < 1) return;
            const std::size_t count = std::size_t(side[0]) + 1;
            side += 1;
            fill(cells, map, start, count > total - start ? total : start + count, value);
            break;
        }
        case rect_form::run_long >> 26: {
            if (side_end - side < 2) return;
            const std::size_t count = std::size_t(side[0]) * 256 + side[1];
            side += 2;
            fill(cells, map, start, count > total - start ? total : start + count, value);
            break;
        }
        case rect_form::rect_16x16 >> 26:
            if (side_end - side < 1) return;
            rect(start, (side[0] >> 4) + 1u, (side[0] & 15u) + 1, value);
            side += 1;
            break;
        case rect_form::rect_4x64 >> 26:
            if (side_end - side < 1) return;
            rect(start, (side[0] >> 6) + 1u, (side[0] & 63u) + 1, value);
            side += 1;
            break;
        case rect_form::rect_256x256 >> 26:
            if (side_end - side < 2) return;
            rect(start, side[0] + 1u, side[1] + 1u, value);
            side += 2;
            break;
        case rect_form::rect_word >> 26: {
            if (end - cmd < 4) return;
            const std::uint32_t extra = get_le32(cmd);
            cmd += 4;
            rect(start, extra >> 16, extra & 0xFFFF, value);
            break;
        }
        default: throw ds::exception(L"rect_encoding::decode read an unknown Encoding!!");
        }
        rest &= map[k]; // the command may have covered cells of this word after its start
    }
}

} // namespace ds
