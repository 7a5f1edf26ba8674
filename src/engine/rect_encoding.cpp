#include "engine/rect_encoding.hpp"

#include "foundation/exception.hpp"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ds {

namespace {

constexpr unsigned char open_cell = 255;
constexpr unsigned char covered = 0;

struct working_storage {
    zbk::raw_vector<unsigned char> occupancy;
    zbk::raw_vector<unsigned char> side;
    zbk::raw_vector<std::uint32_t> commands;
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
    s.occupancy.resize(cells_);
    if (cells_) std::memset(s.occupancy.data(), open_cell, cells_);
    s.side.clear();
    s.commands.clear();
}

namespace {

// The first open cell of occ[x, w), else w, sixteen occupancy bytes at a time where they fit.
inline std::size_t next_open_in_row(const unsigned char* occ, std::size_t x, std::size_t w) {
#if defined(__SSE2__)
    for (; x + 16 <= w; x += 16) {
        const int open = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(occ + x)));
        if (open) return x + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(open)));
    }
#else
    for (; x + 8 <= w; x += 8) {
        std::uint64_t o;
        std::memcpy(&o, occ + x, 8);
        if (o) break;
    }
#endif
    while (x < w && occ[x] == covered) ++x;
    return x;
}

// Covers n >= 1 cells from p with a few overlapping stores instead of a loop of bytes, whose end
// the processor cannot foresee.
inline void cover(unsigned char* p, std::size_t n) {
    if (n >= 16) {
        if (n > 64) {
            std::memset(p, covered, n);
            return;
        }
        const std::uint64_t z = 0;
        for (std::size_t k = 0; k + 8 < n; k += 8) std::memcpy(p + k, &z, 8);
        std::memcpy(p + n - 8, &z, 8);
    } else if (n >= 8) {
        const std::uint64_t z = 0;
        std::memcpy(p, &z, 8);
        std::memcpy(p + n - 8, &z, 8);
    } else if (n >= 4) {
        const std::uint32_t z = 0;
        std::memcpy(p, &z, 4);
        std::memcpy(p + n - 4, &z, 4);
    } else {
        p[0] = covered;
        p[n - 1] = covered;
        p[n / 2] = covered;
    }
}

#if defined(__SSE2__)
// Open cells as all-ones lanes: four occupancy bytes widened to words.
inline __m128i open_lanes(const unsigned char* occ) {
    std::uint32_t o;
    std::memcpy(&o, occ, 4);
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(o));
    b = _mm_unpacklo_epi8(b, b);
    return _mm_unpacklo_epi16(b, b);
}
inline int lanes(__m128i m) { return _mm_movemask_ps(_mm_castsi128_ps(m)); }
#endif

// The run from `x` (open, value v) in a row of w cells: it ends before the first open cell after
// x whose value is not v, else at w. Returns that end; `last_open` is the run's last open cell and
// `shut` the number of covered cells before it (no branch on covered cells, which come and go at
// random on a busy grid).
struct run {
    std::size_t stop, last_open, shut;
};

inline run run_from(const std::uint32_t* cells, const unsigned char* occ, std::size_t x, std::size_t w,
                    std::uint32_t v) {
    std::size_t j = x + 1;
    // a lone cell first, as a branch: on busy grids the processor foresees it, where the vector
    // test below would put its latency in the way of the next run
    if (j == w || (occ[j] != covered && cells[j] != v)) return {j, x, 0};
    std::size_t last_open = x, shut = 0; // covered cells seen, all before the last open one or trailing
#if defined(__SSE2__)
    static constexpr unsigned char bits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    static constexpr unsigned char top[16] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3};
    const __m128i vv = _mm_set1_epi32(static_cast<int>(v));
    for (; j + 4 <= w; j += 4) {
        const __m128i open = open_lanes(occ + j);
        const int other = lanes(_mm_andnot_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + j)), vv), open));
        // lanes before the first other open cell (all four if there is none)
        const int inside = ((other & -other) - 1) & 15;
        const int opened = lanes(open) & inside;
        shut += bits[~opened & inside];
        last_open = opened ? j + top[opened] : last_open;
        if (other) return {j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(other))), last_open, shut};
    }
#endif
    for (; j < w; ++j) {
        if (occ[j] == covered) {
            ++shut;
            continue;
        }
        if (cells[j] != v) break;
        last_open = j;
    }
    return {j, last_open, shut};
}

// Whether the n cells from p (in a grid that holds at least `room` cells from p) all hold v or are covered.
inline bool row_fits(const std::uint32_t* cells, const unsigned char* occ, std::size_t n, std::size_t room,
                     std::uint32_t v) {
    if (n == 1) return occ[0] == covered || cells[0] == v;
#if defined(__SSE2__)
    if (n + 3 <= room) {
        const __m128i vv = _mm_set1_epi32(static_cast<int>(v));
        std::size_t j = 0;
        for (; j + 4 < n; j += 4) {
            const __m128i bad = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + j)), vv),
                                                 open_lanes(occ + j));
            if (lanes(bad)) return false;
        }
        // the last one to four cells; lanes past n are masked off (they lie in the grid, room allows)
        const __m128i bad = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + j)), vv),
                                             open_lanes(occ + j));
        return (lanes(bad) & ((1 << (n - j)) - 1)) == 0;
    }
#endif
    (void)room;
    for (std::size_t j = 0; j < n; ++j)
        if (occ[j] != covered && cells[j] != v) return false;
    return true;
}

} // namespace

std::size_t rect_encoding::encode(const std::uint32_t* cells, unsigned char* output) {
    working_storage& s = storage();
    unsigned char* occ = s.occupancy.data();
    const std::size_t w = width_;
    // Every command covers at least one cell, a rectangle with operands at least two, so neither
    // buffer outgrows the grid: sized once (with room for the last four-word store), they are
    // written through cursors.
    s.commands.resize(cells_ + 4);
    s.side.resize(cells_ + 1);
    std::uint32_t* command = s.commands.data();
    unsigned char* side = s.side.data();

    // in locals: the stores through byte pointers below could alias the members
    const std::size_t rows = rows_, total = cells_;
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t row = y * w;
        // a run ends at an open cell (or the row's end), so only the row's first open cell is searched for
        for (std::size_t x = next_open_in_row(occ + row, 0, w); x < w;) {
            const std::uint32_t v = cells[row + x];

            // run along the row; covered cells of any value are taken too, trailing ones do not count
            const run r = run_from(cells + row, occ + row, x, w, v);
            const std::size_t length = r.last_open - x + 1;
            const std::size_t inner_covered = r.shut - (r.stop - 1 - r.last_open);
            const std::size_t start = x;
            cover(occ + row + x, r.stop - x); // every taken cell is covered now
            x = r.stop;

            // extend downwards while the cells under the run hold v or are covered
            std::size_t h = 1;
            while (y + h < rows) {
                const std::size_t below = (y + h) * w + start;
                if (!row_fits(cells + below, occ + below, length, total - below, v)) break;
                ++h;
            }

            if (h == 1) {
                const std::size_t n = length - inner_covered;
#if defined(__SSE2__)
                const __m128i word = _mm_set1_epi32(static_cast<int>(rect_form::single | v));
                for (std::size_t k = 0; k < n; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(command + k), word);
#else
                for (std::size_t k = 0; k < n; ++k) command[k] = rect_form::single | v;
#endif
                command += n;
                continue;
            }
            if (length <= 16 && h <= 16) {
                *command++ = rect_form::rect_16x16 | v;
                *side++ = static_cast<unsigned char>((length - 1) << 4 | (h - 1));
            } else if (length <= 4 && h <= 64) {
                *command++ = rect_form::rect_4x64 | v;
                *side++ = static_cast<unsigned char>((length - 1) << 6 | (h - 1));
            } else if (length <= 256 && h <= 256) {
                *command++ = rect_form::rect_256x256 | v;
                *side++ = static_cast<unsigned char>(length - 1);
                *side++ = static_cast<unsigned char>(h - 1);
            } else {
                *command++ = rect_form::rect_word | v;
                *command++ = static_cast<std::uint32_t>(length << 16) + static_cast<std::uint32_t>(h);
            }
            for (std::size_t k = 1; k < h; ++k) cover(occ + (y + k) * w + start, length);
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
    for (std::uint32_t c : s.commands) {
        put_le32(out, c);
        out += 4;
    }
    return static_cast<std::size_t>(out - output);
}

void rect_encoding::decode(const unsigned char* begin, const unsigned char* end, std::uint32_t* cells) {
    working_storage& s = storage();
    unsigned char* occ = s.occupancy.data();
    const std::size_t w = width_;
    // A stream cut short ends the decoding where it breaks off; the cells written so far stay.
    const std::size_t length = begin && end > begin ? static_cast<std::size_t>(end - begin) : 0;
    if (length < 4) return;
    const std::uint32_t n = get_le32(begin);
    const std::size_t padding = (4 - n % 4) % 4;
    if (n > length - 4 || padding > length - 4 - n) return;
    const unsigned char* side = begin + 4;
    const unsigned char* side_end = side + n;
    const unsigned char* cmd = side_end + padding;
    bool cut = false;

    auto next_open = [&](std::size_t from) -> std::size_t {
        if (from >= cells_) return cells_;
        const void* hit = std::memchr(occ + from, open_cell, cells_ - from);
        return hit ? static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - occ) : cells_;
    };
    auto side_byte = [&]() -> unsigned {
        if (side == side_end) {
            cut = true;
            return 0;
        }
        return *side++;
    };
    auto run = [&](std::size_t start, std::size_t count, std::uint32_t value) {
        const std::size_t stop = count > cells_ - start ? cells_ : start + count;
        for (std::size_t i = start; i < stop; ++i)
            if (occ[i] == open_cell) {
                cells[i] = value;
                occ[i] = covered;
            }
    };
    auto rect = [&](std::size_t start, std::size_t rw, std::size_t rh, std::uint32_t value) {
        const std::size_t x0 = start % w, y0 = start / w;
        if (rw > w - x0) rw = w - x0; // clipped to the grid before looping
        if (rh > rows_ - y0) rh = rows_ - y0;
        for (std::size_t y = y0; y < y0 + rh; ++y) {
            const std::size_t row = y * w;
            for (std::size_t x = x0; x < x0 + rw; ++x)
                if (occ[row + x] == open_cell) {
                    cells[row + x] = value;
                    occ[row + x] = covered;
                }
        }
    };

    std::size_t start = 0;
    bool first = true;
    while (cmd < end) {
        if (end - cmd < 4) return;
        start = next_open(first ? 0 : start + 1);
        first = false;
        if (start == cells_) return; // what remains has no open cell to go to
        const std::uint32_t word = get_le32(cmd);
        cmd += 4;
        const std::uint32_t value = word & rect_form::value_mask;
        // operands are taken before anything is written: a command without them writes nothing
        unsigned b1 = 0, b2 = 0;
        switch (word & rect_form::form_mask) {
        case rect_form::run_short:
        case rect_form::rect_16x16:
        case rect_form::rect_4x64: b1 = side_byte(); break;
        case rect_form::run_long:
        case rect_form::rect_256x256:
            b1 = side_byte();
            b2 = side_byte();
            break;
        default: break;
        }
        if (cut) return;
        switch (word & rect_form::form_mask) {
        case rect_form::single: run(start, 1, value); break;
        case rect_form::run_short: run(start, b1 + 1, value); break;
        case rect_form::run_long: run(start, b1 * 256 + b2, value); break;
        case rect_form::rect_16x16: rect(start, (b1 >> 4) + 1, (b1 & 15) + 1, value); break;
        case rect_form::rect_4x64: rect(start, (b1 >> 6) + 1, (b1 & 63) + 1, value); break;
        case rect_form::rect_256x256: rect(start, b1 + 1, b2 + 1, value); break;
        case rect_form::rect_word: {
            if (end - cmd < 4) return;
            const std::uint32_t extra = get_le32(cmd);
            cmd += 4;
            rect(start, extra >> 16, extra & 0xFFFF, value);
            break;
        }
        default: throw ds::exception(L"rect_encoding::decode read an unknown Encoding!!");
        }
    }
}

} // namespace ds
