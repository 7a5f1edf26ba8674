#include "engine/color.hpp"

#include "foundation/exception.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h> // used only behind a run-time check
#endif
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h> // AVX2, likewise
#endif

namespace ds {

namespace {

struct level {
    std::uint8_t last; // inclusive upper end of the input range
    std::uint8_t value;
};

const level depth0[] = {{85, 0}, {170, 127}, {255, 255}};
const level depth1[] = {{25, 0}, {76, 49}, {127, 99}, {178, 156}, {229, 206}, {255, 255}};
const level depth2[] = {{8, 0},     {25, 16},   {42, 33},   {59, 49},   {76, 66},   {93, 82},
                        {109, 99},  {127, 115}, {144, 132}, {161, 156}, {178, 173}, {195, 189},
                        {212, 206}, {229, 222}, {246, 239}, {255, 255}};
const level depth3[] = {{4, 0},     {12, 8},    {20, 16},   {29, 24},   {37, 33},   {45, 41},   {53, 49},
                        {62, 57},   {70, 66},   {78, 74},   {86, 82},   {95, 90},   {103, 99},  {111, 107},
                        {119, 115}, {128, 123}, {136, 132}, {144, 140}, {152, 148}, {161, 156}, {169, 165},
                        {177, 173}, {185, 181}, {194, 189}, {202, 198}, {210, 206}, {218, 214}, {227, 222},
                        {235, 231}, {243, 239}, {251, 247}, {255, 255}};

struct lookup {
    color_depth::type depth = color_depth::none;
    std::uint8_t table[256] = {};
    // the table shifted into each channel's place, so a pixel costs three loads and two ors
    std::uint32_t red[256] = {}, green[256] = {}, blue[256] = {};
    // The table by high nibble, for byte shuffles: the value at the nibble's first byte, and up
    // to two steps inside it (a byte above the threshold adds the step). Levels of at least 8
    // values never need more; `by_nibble` says whether the table fits.
    bool by_nibble = false;
    int nibble_steps = 0; // the most steps inside any nibble
    std::uint8_t base[16] = {}, threshold[2][16] = {}, step[2][16] = {};
    // the same by the low nibble: the values before and after each step, and the low nibble of
    // each threshold (15: none)
    std::uint8_t value[3][16] = {}, inner[2][16] = {};
};

lookup& the_lookup() {
    static lookup instance;
    return instance;
}

template <std::size_t N> void fill(std::uint8_t* table, const level (&levels)[N]) {
    unsigned v = 0;
    for (const level& l : levels)
        for (; v <= l.last; ++v) table[v] = l.value;
}

} // namespace

color_depth::type int_to_color_depth(int bits) {
    switch (bits) {
    case 4: return color_depth::bits_4;
    case 8: return color_depth::bits_8;
    case 12: return color_depth::bits_12;
    case 16: return color_depth::bits_16;
    case 24: return color_depth::bits_24;
    default: throw ds::exception(L"int_to_color_depth: invalid bit depth!");
    }
}

int color_depth_to_int(color_depth::type depth) {
    static const int bits[] = {4, 8, 12, 16, 24};
    const auto d = static_cast<std::int32_t>(depth);
    if (d < 0 || d >= 5) throw ds::exception(L"color_depth_to_int: depth out of range!");
    return bits[d];
}

void color_build_lookuptable(color_depth::type depth) {
    lookup& l = the_lookup();
    const auto d = static_cast<std::int32_t>(depth);
    if (d < 0 || d > 4) throw ds::exception(L"color_build_lookuptable(): Invalid bitdepth!");
    if (l.depth == depth) return;
    switch (d) {
    case 0: fill(l.table, depth0); break;
    case 1: fill(l.table, depth1); break;
    case 2: fill(l.table, depth2); break;
    case 3: fill(l.table, depth3); break;
    default:
        for (unsigned v = 0; v < 256; ++v) l.table[v] = static_cast<std::uint8_t>(v);
    }
    for (unsigned v = 0; v < 256; ++v) {
        l.blue[v] = l.table[v];
        l.green[v] = std::uint32_t(l.table[v]) << 8;
        l.red[v] = std::uint32_t(l.table[v]) << 16;
    }
    l.by_nibble = true;
    l.nibble_steps = 0;
    for (unsigned h = 0; h < 16; ++h) {
        l.base[h] = l.table[16 * h];
        int steps = 0;
        for (int k = 0; k < 2; ++k) l.threshold[k][h] = 0xFF, l.step[k][h] = 0; // 0xFF: no byte is above
        for (unsigned v = 16 * h; v < 16 * h + 15; ++v) {
            if (l.table[v + 1] == l.table[v]) continue;
            if (steps == 2) {
                l.by_nibble = false;
                break;
            }
            l.threshold[steps][h] = static_cast<std::uint8_t>(v);
            l.step[steps][h] = static_cast<std::uint8_t>(l.table[v + 1] - l.table[v]);
            ++steps;
        }
        l.nibble_steps = std::max(l.nibble_steps, steps);
        l.value[0][h] = l.base[h];
        l.value[1][h] = static_cast<std::uint8_t>(l.base[h] + l.step[0][h]);
        l.value[2][h] = static_cast<std::uint8_t>(l.base[h] + l.step[0][h] + l.step[1][h]);
        for (int k = 0; k < 2; ++k) l.inner[k][h] = static_cast<std::uint8_t>(l.threshold[k][h] == 0xFF ? 15 : l.threshold[k][h] & 15);
    }
    l.depth = depth;
}

const std::uint8_t* color_lookuptable() { return the_lookup().table; }
color_depth::type color_lookuptable_depth() { return the_lookup().depth; }

namespace {

struct reduce_identity {
    static constexpr bool identity = true;
    std::uint32_t operator()(std::uint32_t n) const { return n & 0x00FFFFFFu; }
};

struct reduce_table {
    static constexpr bool identity = false;
    const lookup& l;
    std::uint32_t operator()(std::uint32_t n) const {
        return l.red[(n >> 16) & 0xFF] | l.green[(n >> 8) & 0xFF] | l.blue[n & 0xFF];
    }
};

// Reduced colours of n pixels (n a multiple of 4) with byte shuffles: a few vector operations
// for four pixels instead of twelve table loads. Chosen at run time where the processor has them.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_COLOR_SSSE3 1
__attribute__((target("ssse3"))) void reduce_by_nibble(const std::uint32_t* in, std::uint32_t* out, std::size_t n,
                                                        const lookup& l) {
    const __m128i base = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.base));
    const __m128i t0 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l.threshold[0])), _mm_set1_epi8(-128));
    const __m128i t1 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l.threshold[1])), _mm_set1_epi8(-128));
    const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.step[0]));
    const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l.step[1]));
    const __m128i nibble = _mm_set1_epi8(0x0F), bias = _mm_set1_epi8(-128), low24 = _mm_set1_epi32(0x00FFFFFF);
    for (std::size_t i = 0; i < n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i h = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
        const __m128i vs = _mm_xor_si128(v, bias); // signed compares of unsigned bytes
        __m128i r = _mm_shuffle_epi8(base, h);
        r = _mm_add_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(vs, _mm_shuffle_epi8(t0, h)), _mm_shuffle_epi8(s0, h)));
        r = _mm_add_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(vs, _mm_shuffle_epi8(t1, h)), _mm_shuffle_epi8(s1, h)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(r, low24));
    }
}

bool has_ssse3() {
    static const bool yes = __builtin_cpu_supports("ssse3");
    return yes;
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// byte permutes over 64-byte tables (VBMI) look up the whole table, 64 channels at a time
bool has_avx512() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi");
    return yes;
}
#endif

int pinned_path = -1;

color_path chosen_path() {
    if (pinned_path >= 0) return static_cast<color_path>(pinned_path);
#if defined(ZV_COLOR_SSSE3)
    static const color_path best = has_avx512() && has_avx2() ? color_path::avx512
                                   : has_avx2()                ? color_path::avx2
                                   : has_ssse3()               ? color_path::ssse3
                                                               : color_path::sse2;
    return best;
#else
    return color_path::sse2;
#endif
}

// One bit per column of the stripe: whether some pixel in that column changed. A view of
// width / 64 + 2 words, passed by value so that the passes keep it in registers (their stores
// to the words could otherwise be taken to change the width).
class column_bits {
public:
    column_bits(std::uint64_t* words, std::size_t width) : width_(width), words_(words) {}

    // Marks the columns of n <= 32 consecutive pixels from column c on (bit k of `changed` for
    // the k-th of them); returns the column after them.
    __attribute__((always_inline)) std::size_t mark(std::size_t c, std::uint32_t changed, unsigned n) const {
        if (c + n <= width_) {
            or_at(c, changed);
            c += n;
            return c == width_ ? 0 : c;
        }
        for (unsigned k = 0; k < n; ++k) {
            if ((changed >> k) & 1) or_at(c, 1);
            c = c + 1 == width_ ? 0 : c + 1;
        }
        return c;
    }
    __attribute__((always_inline)) std::size_t skip(std::size_t c, unsigned n) const {
        c += n;
        return c < width_ ? c : width_ >= n ? c - width_ : c % width_;
    }
    // whether a column in [first, end) is marked
    bool any(std::size_t first, std::size_t end) const {
        for (std::size_t c = first; c < end;) {
            const std::size_t w = c / 64, s = c % 64, n = std::min<std::size_t>(64 - s, end - c);
            const std::uint64_t bits = words_[w] >> s;
            if ((n == 64 ? bits : bits & ((std::uint64_t(1) << n) - 1)) != 0) return true;
            c += n;
        }
        return false;
    }
    // the marked columns' span, [first, end): empty when none is
    column_span span() const {
        column_span out;
        const std::size_t words = (width_ + 63) / 64;
        std::size_t w = 0;
        while (w < words && !in_row(w)) ++w;
        if (w == words) return out;
        out.first = w * 64 + static_cast<std::size_t>(__builtin_ctzll(in_row(w)));
        std::size_t last = words - 1;
        while (!in_row(last)) --last;
        out.end = last * 64 + 64 - static_cast<std::size_t>(__builtin_clzll(in_row(last)));
        return out;
    }

private:
    std::uint64_t in_row(std::size_t w) const {
        const std::size_t from = w * 64;
        return width_ - from >= 64 ? words_[w] : words_[w] & ((std::uint64_t(1) << (width_ - from)) - 1);
    }
    // up to 32 bits from column c on, c + 32 within the row or its bits beyond it clear
    __attribute__((always_inline)) void or_at(std::size_t c, std::uint32_t bits) const {
        const std::size_t w = c / 64, s = c % 64;
        words_[w] |= std::uint64_t(bits) << s;
        words_[w + 1] |= (std::uint64_t(bits) >> 1) >> (63 - s);
    }
    std::size_t width_;
    std::uint64_t* words_;
};

// One pixel, in full: the slow path for non-shared pixels and for stripe ends.
template <class Reduce>
inline bool reduce_pixel(std::uint32_t& prev, std::uint32_t grabbed, std::uint32_t& marker, std::uint32_t mask,
                         std::uint32_t* known_base, std::size_t i, bool share_desktop, bool check_only, Reduce reduce) {
    // the known desktop is only there (and only touched) while the desktop is shared
    std::uint32_t* known = share_desktop ? known_base + i : nullptr;
    const std::uint32_t r = reduce(grabbed);
    std::uint32_t m;
    bool changed = false;
    if (mask != marker::not_shared) {
        if (r == prev) {
            m = marker::keep;
        } else {
            m = r | marker::set;
            if (!check_only) prev = r;
            changed = true;
        }
    } else if (!share_desktop) {
        m = marker::set;
        if (prev != 0) {
            changed = true;
            if (!check_only) prev = 0;
        }
    } else if (r == *known) {
        m = marker::from_desktop;
        if (prev != *known) {
            changed = true;
            if (!check_only) prev = r;
        }
    } else {
        m = r | marker::set_desktop;
        if (!check_only) *known = prev = r;
        changed = true;
    }
    if (!check_only) marker = m;
    return changed;
}

// `reduced`, when given, holds the reduced colour of every pixel of the pass (vector blocks read
// it instead of reducing again).
template <class Reduce>
bool reduce_pass(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                 const std::uint32_t* mask, std::uint32_t* known, std::size_t count,
                 bool share_desktop, bool check_only, column_bits marks, std::size_t& column, Reduce reduce,
                 const std::uint32_t* reduced) {
    bool changed = false;
    std::size_t i = 0;
    auto slow = [&](std::size_t end) {
        for (; i < end; ++i) {
            const bool c = reduce_pixel(prev[i], grabbed[i], markers[i], mask[i], known, i, share_desktop,
                                        check_only, reduce);
            changed |= c;
            column = marks.mark(column, c, 1);
        }
    };
#if defined(__SSE2__)
    // Blocks of four shared pixels: compare, write markers and the previous frame in vectors.
    const __m128i not_shared = _mm_set1_epi32(static_cast<int>(marker::not_shared));
    const __m128i set_tag = _mm_set1_epi32(static_cast<int>(marker::set));
    const __m128i low24 = _mm_set1_epi32(0x00FFFFFF);
    auto colours = [&](std::size_t at) -> __m128i {
        if (reduced) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reduced + at));
        if constexpr (Reduce::identity) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grabbed + at)), low24);
        } else {
            return _mm_set_epi32(static_cast<int>(reduce(grabbed[at + 3])), static_cast<int>(reduce(grabbed[at + 2])),
                                 static_cast<int>(reduce(grabbed[at + 1])), static_cast<int>(reduce(grabbed[at])));
        }
    };
    // Groups of sixteen shared pixels first: one test of the mask, markers written, and the
    // previous frame written back only where the group changed (an unchanged frame then costs
    // no writes to it; on a busy frame most groups change, so the branch stays foreseeable).
    auto group = [&]() -> bool {
        const __m128i* mv = reinterpret_cast<const __m128i*>(mask + i);
        const __m128i shut = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(mv), not_shared), _mm_cmpeq_epi32(_mm_loadu_si128(mv + 1), not_shared)),
            _mm_or_si128(_mm_cmpeq_epi32(_mm_loadu_si128(mv + 2), not_shared), _mm_cmpeq_epi32(_mm_loadu_si128(mv + 3), not_shared)));
        if (_mm_movemask_epi8(shut) != 0) return false; // the four-pixel blocks below take it
        __m128i r[4];
        int differs = 0;
        for (int k = 0; k < 4; ++k) {
            r[k] = colours(i + 4 * k);
            const __m128i eq = _mm_cmpeq_epi32(r[k], _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i + 4 * k)));
            differs |= (~_mm_movemask_ps(_mm_castsi128_ps(eq)) & 0xF) << (4 * k);
            if (!check_only)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(markers + i + 4 * k), _mm_andnot_si128(eq, _mm_or_si128(r[k], set_tag)));
        }
        if (differs) {
            changed = true;
            if (!check_only)
                for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + i + 4 * k), r[k]);
        }
        column = differs ? marks.mark(column, static_cast<std::uint32_t>(differs), 16) : marks.skip(column, 16);
        i += 16;
        return true;
    };
    while (count - i >= 4) {
        if (count - i >= 16 && group()) continue;
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(m, not_shared)) != 0) {
            slow(i + 4);
            continue;
        }
        __m128i r;
        if (reduced) {
            r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(reduced + i));
        } else if constexpr (Reduce::identity) {
            r = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(grabbed + i)), low24);
        } else {
            r = _mm_set_epi32(static_cast<int>(reduce(grabbed[i + 3])), static_cast<int>(reduce(grabbed[i + 2])),
                              static_cast<int>(reduce(grabbed[i + 1])), static_cast<int>(reduce(grabbed[i])));
        }
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i eq = _mm_cmpeq_epi32(r, p);
        const int differs = ~_mm_movemask_ps(_mm_castsi128_ps(eq)) & 0xF;
        if (!check_only) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(markers + i), _mm_andnot_si128(eq, _mm_or_si128(r, set_tag)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + i), r); // equal where unchanged
        }
        changed |= differs != 0;
        // branch-free: changes are scattered, a branch per block would mispredict
        column = marks.mark(column, static_cast<std::uint32_t>(differs), 4);
        i += 4;
    }
#endif
    slow(count);
    return changed;
}

#if defined(ZV_COLOR_SSSE3)
// Groups of 32 shared pixels in 256-bit vectors, reduced in the same pass (by nibble shuffles at
// the table depths): an unchanged group costs four loads of each input and four marker stores.
// Groups with a pixel that is not shared, and the stripe's end, go to the 128-bit pass.
// The nibble tables in both 128-bit lanes (byte shuffles stay inside a lane).
struct avx2_nibbles {
    __m256i v0, v1, v2, t0, t1;
    __attribute__((target("avx2"), always_inline)) explicit avx2_nibbles(const lookup& l) {
        v0 = lane(l.value[0]), v1 = lane(l.value[1]), v2 = lane(l.value[2]);
        t0 = lane(l.inner[0]), t1 = lane(l.inner[1]);
    }
    __attribute__((target("avx2"), always_inline)) static __m256i lane(const std::uint8_t* bytes) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
};

// reduced colours of eight pixels: by the high nibble the values of its levels, by the low
// nibble (small, so signed compares do) which of them; `steps` 0 for the identity, else the most
// steps inside a nibble
template <int steps>
__attribute__((target("avx2"), always_inline)) inline __m256i avx2_colours(const avx2_nibbles& t,
                                                                           const std::uint32_t* at) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i low24 = _mm256_set1_epi32(0x00FFFFFF);
    if constexpr (steps == 0) {
        return _mm256_and_si256(v, low24);
    } else {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i h = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble), lo = _mm256_and_si256(v, nibble);
        __m256i r = _mm256_blendv_epi8(_mm256_shuffle_epi8(t.v0, h), _mm256_shuffle_epi8(t.v1, h),
                                       _mm256_cmpgt_epi8(lo, _mm256_shuffle_epi8(t.t0, h)));
        if constexpr (steps == 2)
            r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(t.v2, h), _mm256_cmpgt_epi8(lo, _mm256_shuffle_epi8(t.t1, h)));
        return _mm256_and_si256(r, low24);
    }
}

template <int steps, bool check_only>
__attribute__((target("avx2"))) bool reduce_pass_avx2(std::uint32_t* prev, const std::uint32_t* grabbed,
                                                       std::uint32_t* markers, const std::uint32_t* mask,
                                                       std::uint32_t* known, std::size_t count,
                                                       bool share_desktop, column_bits marks, const lookup& l) {
    const avx2_nibbles t(l);
    const __m256i not_shared = _mm256_set1_epi32(static_cast<int>(marker::not_shared));
    const __m256i set_tag = _mm256_set1_epi32(static_cast<int>(marker::set));

    // No call to other AVX code in here: GCC 12 for 64-bit Windows keeps 256-bit values in
    // ymm6-15 across calls as if their upper halves were kept, which AVX code (vzeroupper) does
    // not do. The 128-bit pass is plain SSE code and leaves them alone.
    bool changed = false;
    std::size_t column = 0, i = 0;
    for (;;) {
        const std::size_t left = count - i;
        bool shared = left >= 32;
        if (shared) {
            const __m256i* mv = reinterpret_cast<const __m256i*>(mask + i);
            const __m256i shut = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_loadu_si256(mv), not_shared),
                                _mm256_cmpeq_epi32(_mm256_loadu_si256(mv + 1), not_shared)),
                _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_loadu_si256(mv + 2), not_shared),
                                _mm256_cmpeq_epi32(_mm256_loadu_si256(mv + 3), not_shared)));
            shared = _mm256_testz_si256(shut, shut);
        }
        if (!shared) {
            // a group with hidden pixels, or the stripe's end
            const std::size_t n = std::min(left, std::size_t(32));
            if (n == 0) break;
            std::uint32_t* k = share_desktop ? known + i : known;
            std::size_t at = column; // a copy, so that the column itself can stay in a register
            if constexpr (steps == 0) {
                changed |= reduce_pass(prev + i, grabbed + i, markers + i, mask + i, k, n, share_desktop,
                                       check_only, marks, at, reduce_identity{}, nullptr);
            } else {
                std::uint32_t reduced[32];
                std::size_t j = 0;
                for (; j + 8 <= n; j += 8)
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(reduced + j),
                                        avx2_colours<steps>(t, grabbed + i + j));
                for (; j < n; ++j) reduced[j] = reduce_table{l}(grabbed[i + j]);
                changed |= reduce_pass(prev + i, grabbed + i, markers + i, mask + i, k, n, share_desktop,
                                       check_only, marks, at, reduce_table{l}, reduced);
            }
            column = at;
            i += n;
            continue;
        }
        __m256i r[4];
        std::uint32_t same = 0;
        for (int k = 0; k < 4; ++k) {
            r[k] = avx2_colours<steps>(t, grabbed + i + 8 * k);
            const __m256i eq =
                _mm256_cmpeq_epi32(r[k], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + i + 8 * k)));
            same |= static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(eq))) << (8 * k);
            if (!check_only)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(markers + i + 8 * k),
                                    _mm256_andnot_si256(eq, _mm256_or_si256(r[k], set_tag)));
        }
        const std::uint32_t differs = ~same;
        if (differs) {
            changed = true;
            if (!check_only)
                for (int k = 0; k < 4; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(prev + i + 8 * k), r[k]);
            column = marks.mark(column, differs, 32);
        } else {
            column = marks.skip(column, 32);
        }
        i += 32;
    }
    return changed;
}

template <int steps>
bool reduce_pass_avx2(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                      const std::uint32_t* mask, std::uint32_t* known, std::size_t count,
                      bool share_desktop, bool check_only, column_bits marks, const lookup& l) {
    return check_only
               ? reduce_pass_avx2<steps, true>(prev, grabbed, markers, mask, known, count, share_desktop,
                                                   marks, l)
               : reduce_pass_avx2<steps, false>(prev, grabbed, markers, mask, known, count, share_desktop,
                                                    marks, l);
}
#endif

#if defined(ZV_COLOR_SSSE3)
#define ZV_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
// The whole table in four 64-byte quarters: two permutes over two quarters each (the low seven
// bits of a byte pick within them), the top bit picks between the two results.
struct avx512_table {
    __m512i q0, q1, q2, q3;
    ZV_AVX512 __attribute__((always_inline)) explicit avx512_table(const lookup& l)
        : q0(_mm512_loadu_si512(l.table)), q1(_mm512_loadu_si512(l.table + 64)),
          q2(_mm512_loadu_si512(l.table + 128)), q3(_mm512_loadu_si512(l.table + 192)) {}
};

// reduced colours of sixteen pixels
ZV_AVX512 __attribute__((always_inline)) inline __m512i avx512_colours(const avx512_table& t, const std::uint32_t* at) {
    const __m512i v = _mm512_loadu_si512(at);
    const __m512i below = _mm512_permutex2var_epi8(t.q0, v, t.q1), above = _mm512_permutex2var_epi8(t.q2, v, t.q3);
    return _mm512_and_si512(_mm512_mask_blend_epi8(_mm512_movepi8_mask(v), below, above), _mm512_set1_epi32(0x00FFFFFF));
}

// The table depths in groups of 32 shared pixels in two 512-bit vectors, by table permutes; the
// previous frame written only in the lanes that changed. As in the AVX2 pass, no call to other
// AVX code. (At 24 bits there is nothing to look up, and the AVX2 pass measured a little faster.)
template <bool check_only>
ZV_AVX512 bool reduce_pass_avx512(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                                  const std::uint32_t* mask, std::uint32_t* known, std::size_t count,
                                  bool share_desktop, column_bits marks, const lookup& l) {
    const avx512_table t(l);
    const __m512i not_shared = _mm512_set1_epi32(static_cast<int>(marker::not_shared));
    const __m512i set_tag = _mm512_set1_epi32(static_cast<int>(marker::set));
    bool changed = false;
    std::size_t column = 0, i = 0;
    for (;;) {
        const std::size_t left = count - i;
        bool shared = left >= 32;
        if (shared)
            shared = (_mm512_cmpeq_epi32_mask(_mm512_loadu_si512(mask + i), not_shared) |
                      _mm512_cmpeq_epi32_mask(_mm512_loadu_si512(mask + i + 16), not_shared)) == 0;
        if (!shared) {
            // a group with hidden pixels, or the stripe's end
            const std::size_t n = std::min(left, std::size_t(32));
            if (n == 0) break;
            std::uint32_t* k = share_desktop ? known + i : known;
            std::size_t at = column; // a copy, so that the column itself can stay in a register
            std::uint32_t reduced[32];
            std::size_t j = 0;
            for (; j + 16 <= n; j += 16) _mm512_storeu_si512(reduced + j, avx512_colours(t, grabbed + i + j));
            for (; j < n; ++j) reduced[j] = reduce_table{l}(grabbed[i + j]);
            changed |= reduce_pass(prev + i, grabbed + i, markers + i, mask + i, k, n, share_desktop, check_only,
                                   marks, at, reduce_table{l}, reduced);
            column = at;
            i += n;
            continue;
        }
        const __m512i r0 = avx512_colours(t, grabbed + i), r1 = avx512_colours(t, grabbed + i + 16);
        const __mmask16 ne0 = _mm512_cmpneq_epi32_mask(r0, _mm512_loadu_si512(prev + i));
        const __mmask16 ne1 = _mm512_cmpneq_epi32_mask(r1, _mm512_loadu_si512(prev + i + 16));
        if (!check_only) {
            _mm512_storeu_si512(markers + i, _mm512_maskz_or_epi32(ne0, r0, set_tag));
            _mm512_storeu_si512(markers + i + 16, _mm512_maskz_or_epi32(ne1, r1, set_tag));
        }
        const std::uint32_t differs = std::uint32_t(ne0) | std::uint32_t(ne1) << 16;
        if (differs) {
            changed = true;
            if (!check_only) {
                _mm512_mask_storeu_epi32(prev + i, ne0, r0);
                _mm512_mask_storeu_epi32(prev + i + 16, ne1, r1);
            }
            column = marks.mark(column, differs, 32);
        } else {
            column = marks.skip(column, 32);
        }
        i += 32;
    }
    return changed;
}

bool reduce_pass_avx512(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                        const std::uint32_t* mask, std::uint32_t* known, std::size_t count, bool share_desktop,
                        bool check_only, column_bits marks, const lookup& l) {
    return check_only ? reduce_pass_avx512<true>(prev, grabbed, markers, mask, known, count, share_desktop, marks, l)
                      : reduce_pass_avx512<false>(prev, grabbed, markers, mask, known, count, share_desktop, marks, l);
}
#endif

// The table depths: by byte shuffles where the processor has them, in chunks that stay in the
// first-level cache, else by table loads.
bool reduce_pass_table(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                       const std::uint32_t* mask, std::uint32_t* known, std::size_t count,
                       bool share_desktop, bool check_only, column_bits marks, const lookup& l) {
    std::size_t column = 0;
#if defined(ZV_COLOR_SSSE3)
    const color_path path = chosen_path();
    if (l.by_nibble && path == color_path::avx2)
        return l.nibble_steps <= 1 ? reduce_pass_avx2<1>(prev, grabbed, markers, mask, known, count, share_desktop,
                                                          check_only, marks, l)
                                   : reduce_pass_avx2<2>(prev, grabbed, markers, mask, known, count, share_desktop,
                                                          check_only, marks, l);
    if (l.by_nibble && path == color_path::ssse3) {
        constexpr std::size_t chunk = 1024;
        std::uint32_t reduced[chunk];
        bool changed = false;
        for (std::size_t at = 0; at < count; at += chunk) {
            const std::size_t n = std::min(chunk, count - at);
            reduce_by_nibble(grabbed + at, reduced, n & ~std::size_t(3), l);
            changed |= reduce_pass(prev + at, grabbed + at, markers + at, mask + at, share_desktop ? known + at : known,
                                   n, share_desktop, check_only, marks, column, reduce_table{l}, reduced);
        }
        return changed;
    }
#endif
    return reduce_pass(prev, grabbed, markers, mask, known, count, share_desktop, check_only, marks, column,
                       reduce_table{l}, nullptr);
}

} // namespace

bool color_reduce(pixels previous, const_pixels grabbed, pixels markers, const_pixels mask, pixels known_desktop,
                  std::size_t width, color_depth::type depth, bool force_changed, bool share_desktop,
                  bool check_only, std::uint8_t& change_mask) {
    column_span ignored;
    return color_reduce(previous, grabbed, markers, mask, known_desktop, width, depth, force_changed, share_desktop,
                        check_only, change_mask, ignored);
}

bool color_reduce(pixels previous, const_pixels grabbed, pixels markers, const_pixels mask, pixels known_desktop,
                  std::size_t width, color_depth::type depth, bool force_changed, bool share_desktop,
                  bool check_only, std::uint8_t& change_mask, column_span& changed_columns) {
    const std::size_t count = previous.size;
    if (grabbed.size != count || markers.size != count || mask.size != count ||
        (share_desktop && known_desktop.size != count) || width == 0)
        throw ds::exception(L"color_reduce(): Invalid parameter ranges!");
    color_build_lookuptable(depth);

    std::vector<std::uint64_t> mark_words(width / 64 + 2, 0);
    const column_bits marks(mark_words.data(), width);
    const lookup& l = the_lookup();
    std::size_t column = 0;
    bool changed;
#if defined(ZV_COLOR_SSSE3)
    const color_path path = chosen_path();
    if (path == color_path::avx512 && depth != color_depth::bits_24)
        changed = reduce_pass_avx512(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data, count,
                                     share_desktop, check_only, marks, l);
    else if (depth == color_depth::bits_24 && (path == color_path::avx2 || path == color_path::avx512))
        changed = reduce_pass_avx2<0>(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data,
                                          count, share_desktop, check_only, marks, l);
    else
#endif
    changed =
        depth == color_depth::bits_24
            ? reduce_pass(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data, count,
                          share_desktop, check_only, marks, column, reduce_identity{}, nullptr)
            : reduce_pass_table(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data, count,
                                share_desktop, check_only, marks, l);

    const std::size_t quarter = width >= 4 ? width / 4 : width;
    const int quarters = width >= 4 ? 4 : 1;
    std::uint8_t result = 0;
    for (int k = 0; k < quarters; ++k)
        if (marks.any(k * quarter, (k + 1) * quarter)) result |= static_cast<std::uint8_t>(1u << k);
    change_mask = result;
    changed_columns = marks.span();
    return !changed && !force_changed;
}

bool color_path_available(color_path path) {
    switch (path) {
    case color_path::sse2: return true; // the plain per-pixel pass where there is no SSE2
#if defined(ZV_COLOR_SSSE3)
    case color_path::ssse3: return has_ssse3();
    case color_path::avx2: return has_avx2() && has_ssse3();
    case color_path::avx512: return has_avx512() && has_avx2() && has_ssse3();
#endif
    default: return false;
    }
}

void color_pin_path(color_path path) {
    if (!color_path_available(path)) throw ds::exception(L"color_pin_path: the processor lacks this path");
    pinned_path = static_cast<int>(path);
}

void color_unpin_path() { pinned_path = -1; }

void color_unreduce(const_pixels markers, pixels frame, pixels known_desktop) {
    if (frame.size != markers.size) throw ds::exception(L"color_unreduce(): out range does not match in range!");
    if (known_desktop.size != frame.size)
        throw ds::exception(L"color_unreduce(): out range does not match known desktop range!");
    for (std::size_t i = 0; i < markers.size; ++i) {
        const std::uint32_t d = markers.data[i];
        if (d == marker::keep) continue;
        if (d == marker::from_desktop) {
            frame.data[i] = known_desktop.data[i];
        } else if ((d >> 24) == 0x03) {
            frame.data[i] = d;
            known_desktop.data[i] = d;
        } else {
            frame.data[i] = d;
        }
    }
}

} // namespace ds
