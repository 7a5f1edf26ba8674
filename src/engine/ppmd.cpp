#include "engine/ppmd.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ppmd {

int max_order = 7;
int memory_mib = 10;

void pin_stream::put(int) { throw std::runtime_error("Invalid call to ppmd::pin_stream::put()!"); }
int pout_stream::get() { throw std::runtime_error("Invalid call to ppmd::pout_stream::get()!"); }

namespace {

// the per-symbol steps belong in the stream loops: there the coder's words stay in registers
#if defined(__GNUC__)
#define zv_inline inline __attribute__((always_inline))
#else
#define zv_inline inline
#endif

constexpr std::uint32_t unit = 12;
constexpr int class_count = 38;
constexpr std::uint32_t free_stamp = 0xFFFFFFFFu;
constexpr int max_freq = 124;
constexpr int top = 1 << 24, bottom = 1 << 15;
// the state searches read whole vectors, up to this far past the last state of the heap
constexpr std::uint32_t heap_slack = 64;

// Everything of the model lives in one heap, addressed by 32-bit offsets, so a context is one
// 12-byte unit and a state 6 bytes on every platform: the allocator's accounting, and with it
// the moments the model restarts, must be the same for host and guest.
#pragma pack(push, 1)
struct state {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint32_t successor;
};
struct context {
    std::uint8_t last; // number of states - 1; 0 = binary, its state lies at offset 2
    std::uint8_t flags;
    std::uint16_t sum;
    std::uint32_t stats;
    std::uint32_t suffix;
    // a binary context keeps its one state at offset 2
    int binary_symbol() const { return reinterpret_cast<const std::uint8_t*>(this)[2]; }
};
struct free_block {
    std::uint32_t stamp;
    std::uint32_t next;
    std::uint32_t units;
};
#pragma pack(pop)
static_assert(sizeof(state) == 6 && sizeof(context) == 12 && sizeof(free_block) == 12, "model layout");

struct see_context {
    std::uint16_t sum;
    std::uint8_t shift;
    std::uint8_t count;
};

const std::uint8_t escape_init[16] = {51, 43, 18, 12, 11, 9, 8, 7, 6, 5, 4, 3, 3, 2, 2, 2};
const std::int8_t escape_coef[12] = {16, -10, 1, 51, 14, 89, 23, 35, 64, 26, -42, 43};

struct fixed_tables {
    std::uint8_t class_units[class_count];
    std::uint8_t unit_class[128];
    std::uint8_t bin_column[256];
    std::uint8_t quant[260];
    fixed_tables() {
        int i = 0, k = 1;
        for (; i < 4; ++i, k += 1) class_units[i] = static_cast<std::uint8_t>(k);
        for (k += 1; i < 8; ++i, k += 2) class_units[i] = static_cast<std::uint8_t>(k);
        for (k += 1; i < 12; ++i, k += 3) class_units[i] = static_cast<std::uint8_t>(k);
        for (k += 1; i < class_count; ++i, k += 4) class_units[i] = static_cast<std::uint8_t>(k);
        for (int n = 1, c = 0; n <= 128; ++n) {
            while (class_units[c] < n) ++c;
            unit_class[n - 1] = static_cast<std::uint8_t>(c);
        }
        for (int n = 0; n < 256; ++n) bin_column[n] = n == 0 ? 0 : n <= 2 ? 2 : n <= 28 ? 4 : 6;
        int j = 0;
        for (; j < 5; ++j) quant[j] = static_cast<std::uint8_t>(j);
        for (int v = 5, run = 1, left = 1; j < 260; ++j) {
            quant[j] = static_cast<std::uint8_t>(v);
            if (--left == 0) left = ++run, ++v;
        }
    }
};
const fixed_tables tables;

struct coder_state {
    std::uint32_t low = 0, range = 0xFFFFFFFFu, code = 0;
};

class ppm {
public:
    ppm() = default;
    ppm(const ppm&) = delete;
    ppm& operator=(const ppm&) = delete;
    ~ppm() { release_heap(heap_, heap_size_); }

    // ---- heap and sub-allocator -------------------------------------------------------------
    void size_heap(std::uint32_t bytes) {
        if (heap_ && heap_size_ == bytes) return;
        release_heap(heap_, heap_size_);
        heap_ = static_cast<std::uint8_t*>(allocate_heap(bytes));
        heap_size_ = heap_ ? bytes : 0;
        if (!heap_) throw heap_refused();
    }
    void drop_heap() {
        release_heap(heap_, heap_size_);
        heap_ = nullptr;
        heap_size_ = 0;
    }

    // Zeroed memory, touched only where the model reaches. The model jumps all over it: where the
    // system offers large pages on request, they save most TLB misses and page faults.
    static void* allocate_heap(std::uint32_t bytes) {
#if defined(__linux__)
        // large pages need an aligned start: map more, and give back what lies before and after
        constexpr std::size_t large = std::size_t(2) << 20;
        const std::size_t size = bytes + heap_slack;
        void* m = mmap(nullptr, size + large, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return nullptr;
        const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(m);
        const std::uintptr_t start = (base + large - 1) & ~std::uintptr_t(large - 1);
        if (start > base) munmap(m, start - base);
        const std::uintptr_t page = 4096, tail = (start + size + page - 1) & ~(page - 1);
        if (base + size + large > tail) munmap(reinterpret_cast<void*>(tail), base + size + large - tail);
        madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(start);
#else
        return std::calloc(bytes + heap_slack, 1);
#endif
    }
    static void release_heap(void* p, std::uint32_t bytes) {
        if (!p) return;
#if defined(__linux__)
        munmap(p, bytes + heap_slack);
#else
        (void)bytes;
        std::free(p);
#endif
    }

    context* ctx(std::uint32_t o) { return reinterpret_cast<context*>(heap_ + o); }
    state* st(std::uint32_t o) { return reinterpret_cast<state*>(heap_ + o); }
    free_block* blk(std::uint32_t o) { return reinterpret_cast<free_block*>(heap_ + o); }
    static std::uint32_t one_state(std::uint32_t c) { return c + 2; }
    // The model is a pointer chase through a heap far larger than the caches: asking early for
    // what the next steps read lets the misses overlap the work in between.
    void prefetch(std::uint32_t o) const { prefetch_at(heap_ + o); }
    static void prefetch_at(const void* p) {
#if defined(__GNUC__)
        __builtin_prefetch(p);
#else
        (void)p;
#endif
    }
    // Where a context's coding reads next (its states, or for a binary one its suffix), by the
    // context's offset as it was last seen: asked for together with the context, the two misses
    // overlap instead of following each other. Only a guess: a stale or shared entry costs no
    // more than a prefetch that was not needed.
    static constexpr std::uint32_t hint_slots = 16384;
    static std::uint32_t hint_slot(std::uint32_t c) { return (c >> 2) & (hint_slots - 1); }
    void note(std::uint32_t c, const context* x) { hint_[hint_slot(c)] = x->last ? x->stats : x->suffix; }
    void ask(std::uint32_t c) const { ask_at(heap_, c); }
    void ask_at(const std::uint8_t* heap, std::uint32_t c) const {
        prefetch_at(heap + c);
        prefetch_at(heap + hint_[hint_slot(c)]);
    }

    void init_allocator() {
        std::memset(lists_, 0, sizeof lists_);
        nonempty_ = 0;
        text_ = 0;
        glue_count_ = glue_generation_ = 0;
        hi_unit_ = heap_size_;
        lo_unit_ = units_start_ = heap_size_ - heap_size_ / 8 / unit * 7 * unit;
    }

    void insert_node(std::uint32_t p, int i) {
        nonempty_ |= std::uint64_t(1) << i;
        free_block* b = blk(p);
        b->stamp = free_stamp;
        b->units = tables.class_units[i];
        b->next = lists_[i].head;
        lists_[i].head = p;
        ++lists_[i].count;
    }
    std::uint32_t remove_node(int i) {
        const std::uint32_t p = lists_[i].head;
        lists_[i].head = blk(p)->next;
        if (--lists_[i].count == 0) nonempty_ &= ~(std::uint64_t(1) << i);
        return p;
    }

    void split_block(std::uint32_t p, int old_class, int new_class) {
        std::uint32_t d = tables.class_units[old_class] - tables.class_units[new_class];
        p += tables.class_units[new_class] * unit;
        const int j = tables.unit_class[d - 1];
        if (tables.class_units[j] != d) {
            const int k = j - 1;
            insert_node(p, k);
            p += tables.class_units[k] * unit;
            d -= tables.class_units[k];
        }
        insert_node(p, tables.unit_class[d - 1]);
    }

    void glue() {
        if (lo_unit_ != hi_unit_) blk(lo_unit_)->stamp = 0;
        std::uint32_t head = 0, tail = 0;
        for (int i = 0; i < class_count; ++i) {
            while (lists_[i].count) {
                const std::uint32_t p = remove_node(i);
                free_block* b = blk(p);
                if (b->units == 0) continue;
                for (;;) {
                    const std::uint64_t q = std::uint64_t(p) + std::uint64_t(b->units) * unit;
                    if (q >= heap_size_ || blk(static_cast<std::uint32_t>(q))->stamp != free_stamp) break;
                    free_block* n = blk(static_cast<std::uint32_t>(q));
                    b->units += n->units;
                    n->units = 0;
                }
                b->next = 0;
                if (tail) blk(tail)->next = p;
                else head = p;
                tail = p;
            }
        }
        for (std::uint32_t p = head; p;) {
            const std::uint32_t next = blk(p)->next;
            std::uint32_t s = blk(p)->units;
            if (s) {
                for (; s > 128; s -= 128, p += 128 * unit) insert_node(p, class_count - 1);
                const int j = tables.unit_class[s - 1];
                if (tables.class_units[j] != s) {
                    const std::uint32_t first = tables.class_units[j - 1];
                    const std::uint32_t rest = s - first;
                    insert_node(p + first * unit, static_cast<int>(rest) - 1);
                    insert_node(p, j - 1);
                } else {
                    insert_node(p, j);
                }
            }
            p = next;
        }
        const int shift = std::min<int>(13 + static_cast<int>(glue_generation_), 31);
        glue_count_ = 1u << shift;
        ++glue_generation_;
    }

    std::uint32_t alloc_rare(int c) {
        for (;;) {
            // the first non-empty list above c
            if (const std::uint64_t above = nonempty_ & (~std::uint64_t(0) << (c + 1))) {
                const int i = lowest_bit(above);
                const std::uint32_t p = remove_node(i);
                split_block(p, i, c);
                return p;
            }
            if (glue_count_) {
                --glue_count_;
                const std::uint32_t bytes = tables.class_units[c] * unit;
                if (units_start_ - text_ > bytes) return units_start_ -= bytes;
                return 0;
            }
            glue();
            if (lists_[c].count) return remove_node(c);
        }
    }

    std::uint32_t alloc_context() {
        if (hi_unit_ != lo_unit_) return hi_unit_ -= unit;
        if (lists_[0].count) return remove_node(0);
        return alloc_rare(0);
    }

    std::uint32_t alloc_units(std::uint32_t n) {
        const int i = tables.unit_class[n - 1];
        if (lists_[i].count) return remove_node(i);
        const std::uint32_t bytes = tables.class_units[i] * unit;
        if (lo_unit_ + bytes <= hi_unit_) {
            const std::uint32_t p = lo_unit_;
            lo_unit_ += bytes;
            return p;
        }
        return alloc_rare(i);
    }

    std::uint32_t expand_units(std::uint32_t p, std::uint32_t n) {
        const int i0 = tables.unit_class[n - 1], i1 = tables.unit_class[n];
        if (i0 == i1) return p;
        const std::uint32_t q = alloc_units(n + 1);
        if (q) {
            std::memcpy(heap_ + q, heap_ + p, n * unit);
            insert_node(p, i0);
        }
        return q;
    }

    std::uint32_t shrink_units(std::uint32_t p, std::uint32_t n, std::uint32_t m) {
        const int i0 = tables.unit_class[n - 1], i1 = tables.unit_class[m - 1];
        if (i0 == i1) return p;
        if (lists_[i1].count) {
            const std::uint32_t q = remove_node(i1);
            std::memcpy(heap_ + q, heap_ + p, m * unit);
            insert_node(p, i0);
            return q;
        }
        split_block(p, i0, i1);
        return p;
    }

    // ---- model ------------------------------------------------------------------------------
    void start_stream(int order) {
        order_ = order;
        last_bin_prob_ = 0;
        start_model();
    }

    void start_model() {
        order_fall_ = order_;
        init_allocator();
        init_run_length_ = run_length_ = -std::min(order_, 13);
        const std::uint32_t c = alloc_context();
        context* x = ctx(c);
        x->last = 255;
        x->sum = 257;
        x->flags = 0;
        x->suffix = 0;
        x->stats = alloc_units(128);
        state* s = st(x->stats);
        for (int i = 0; i < 256; ++i) s[i] = state{static_cast<std::uint8_t>(i), 1, 0};
        max_ctx_ = min_ctx_ = c;
        found_ = 0;
        prev_success_ = 0;
        for (int m = 0; m < 25; ++m) {
            int d = 1;
            for (int q = 0; q < 260; ++q)
                if (tables.quant[q] <= m) ++d;
            for (int k = 0; k < 64; ++k) {
                int s2 = 0;
                for (int l = 0; l < 6; ++l) s2 += escape_coef[2 * l + ((k >> l) & 1)];
                const int cl = std::clamp(s2, 32, 224) * 128;
                bin_[m][k] = static_cast<std::uint16_t>(16384 - cl / d);
            }
        }
        for (int r = 0; r < 23; ++r)
            for (int k = 0; k < 32; ++k) see_[r][k] = see_context{static_cast<std::uint16_t>(64 * r + 40), 3, 7};
        dummy_see_ = see_context{0, 7, 0};
    }

    void restart_model() {
        ++restarts_;
        start_model();
    }

    void rescale() {
        context* x = ctx(min_ctx_);
        state* s = st(x->stats);
        const int old_last = x->last;
        for (state* f = st(found_); f != s; --f) std::swap(f[0], f[-1]);
        x->flags &= 0x14;
        const std::uint32_t adder = order_fall_ != 0;
        const std::uint32_t old_sum = x->sum;
        const std::uint32_t first_old = s[0].freq;
        // halved, then sorted by frequency (stable, highest first), as an insertion after each halving would
        std::uint32_t escape = old_sum, sum = 0;
        bool high = false;
        for (int i = 0; i <= old_last; ++i) {
            escape -= s[i].freq;
            const std::uint8_t f = static_cast<std::uint8_t>((s[i].freq + adder) >> 1);
            s[i].freq = f;
            sum += f;
            high |= f != 0 && s[i].symbol >= 0x40;
        }
        if (high) x->flags |= 0x08;
        sort_by_freq(s, old_last + 1);
        int zeros = 0;
        while (old_last - zeros > 0 && s[old_last - zeros].freq == 0) ++zeros;
        escape += static_cast<std::uint32_t>(zeros);
        const int new_last = old_last - zeros;
        if (new_last == 0) {
            state only = s[0];
            x->flags &= 0x18;
            only.freq = static_cast<std::uint8_t>(std::min<std::uint32_t>((2 * only.freq - 1 + escape) / escape, 41));
            insert_node(x->stats, tables.unit_class[(old_last + 2) / 2 - 1]);
            x->last = 0;
            *st(one_state(min_ctx_)) = only;
            found_ = one_state(min_ctx_);
            return;
        }
        x->last = static_cast<std::uint8_t>(new_last);
        x->stats = shrink_units(x->stats, (old_last + 2) / 2, (new_last + 2) / 2);
        s = st(x->stats);
        sum += (escape + 1) >> 1;
        std::uint32_t bonus;
        if (order_fall_ == 0 && (x->flags & 0x04)) {
            bonus = 2;
        } else {
            const std::uint32_t F = first_old, T = old_sum - escape, f = s[0].freq, S = sum;
            bonus = (S * F - f * T - 1 + (T - F)) / (T - F);
            bonus = std::clamp<std::uint32_t>(bonus, 2, 44);
        }
        s[0].freq = static_cast<std::uint8_t>(s[0].freq + bonus);
        x->sum = static_cast<std::uint16_t>(sum + bonus);
        x->flags |= 0x04;
        found_ = x->stats;
    }

    // Stable, highest frequency first, of frequencies just halved. Few states (most contexts) by
    // insertion. Many, as at the low orders, are mostly rare symbols halved to 1 (or 0): those
    // keep their order, so they are only split off, without a branch, and the others sorted.
    void sort_by_freq(state* s, int n) {
        if (n <= 48) return insertion_sort(s, n);
        state* const ones = split_buf_[0];
        state* const zeros = split_buf_[1];
        state* const rest = split_buf_[2];
        int a = 0, z = 0, r = 0;
        for (int i = 0; i < n; ++i) {
            const state x = s[i];
            ones[a] = x;
            zeros[z] = x;
            rest[r] = x;
            a += x.freq == 1;
            z += x.freq == 0;
            r += x.freq > 1;
        }
        if (r <= 48) insertion_sort(rest, r);
        else counting_sort(rest, r);
        std::memcpy(s, rest, sizeof(state) * static_cast<std::size_t>(r));
        std::memcpy(s + r, ones, sizeof(state) * static_cast<std::size_t>(a));
        std::memcpy(s + r + a, zeros, sizeof(state) * static_cast<std::size_t>(z));
    }

    static void insertion_sort(state* s, int n) {
        for (int i = 1; i < n; ++i) {
            if (s[i].freq <= s[i - 1].freq) continue;
            const state moving = s[i];
            int j = i;
            do {
                s[j] = s[j - 1];
            } while (--j > 0 && moving.freq > s[j - 1].freq);
            s[j] = moving;
        }
    }

    // where insertion would move states far
    void counting_sort(state* s, int n) {
        std::uint16_t at[129] = {}; // a frequency just halved is at most 128
        for (int i = 0; i < n; ++i) ++at[s[i].freq];
        for (int f = 128, first = 0; f >= 0; --f) {
            const int count = at[f];
            at[f] = static_cast<std::uint16_t>(first);
            first += count;
        }
        for (int i = 0; i < n; ++i) sort_buf_[at[s[i].freq]++] = s[i];
        std::memcpy(s, sort_buf_, sizeof(state) * static_cast<std::size_t>(n));
    }

    std::uint32_t find_symbol(std::uint32_t c, int symbol) {
        context* x = ctx(c);
        state* s = st(x->stats);
        return x->stats + 6 * static_cast<std::uint32_t>(find_index(s, x->last, symbol));
    }

    // The first of the states 0 .. last - 1 with the symbol, else last. Low orders have many
    // states: eight at a time there, 48 bytes compared at once.
    static int find_index(const state* s, int last, int symbol) {
        int i = 0;
#if defined(__SSE2__)
        const __m128i want = _mm_set1_epi8(static_cast<char>(symbol));
        const auto* b = reinterpret_cast<const std::uint8_t*>(s);
        for (; i + 8 <= last; i += 8) {
            const std::uint8_t* q = b + 6 * i;
            const std::uint64_t m0 = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), want)));
            const std::uint64_t m1 = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)), want)));
            const std::uint64_t m2 = static_cast<std::uint32_t>(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32)), want)));
            // bit 6k is the symbol byte of state k
            const std::uint64_t hit = (m0 | m1 << 16 | m2 << 32) & 0x041041041041ull;
            if (hit) return i + lowest_bit(hit) / 6;
        }
#endif
        while (i < last && s[i].symbol != symbol) ++i;
        return i;
    }

    // The frequencies of states 0 .. n - 1 with the masked ones as 0, into f (zeros after them up
    // to the next 16), and their total. The mask lookup is a scalar gather; the sums are done
    // on the compact bytes, 16 at a time.
    static std::uint32_t masked_freqs(const state* s, int n, const std::uint8_t* mask, std::uint8_t* f) {
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            f[i] = s[i].freq & mask[s[i].symbol];
            f[i + 1] = s[i + 1].freq & mask[s[i + 1].symbol];
            f[i + 2] = s[i + 2].freq & mask[s[i + 2].symbol];
            f[i + 3] = s[i + 3].freq & mask[s[i + 3].symbol];
        }
        for (; i < n; ++i) f[i] = s[i].freq & mask[s[i].symbol];
        const int padded = (n + 15) & ~15;
        for (; i < padded; ++i) f[i] = 0;
        return byte_sum(f, padded);
    }

    // The total of the frequencies of states a .. b - 1 with the masked ones as 0, four at a time.
    static std::uint32_t open_sum(const state* s, int a, int b, const std::uint8_t* mask) {
        std::uint32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;
        int i = a;
        for (; i + 4 <= b; i += 4) {
            t0 += s[i].freq & mask[s[i].symbol];
            t1 += s[i + 1].freq & mask[s[i + 1].symbol];
            t2 += s[i + 2].freq & mask[s[i + 2].symbol];
            t3 += s[i + 3].freq & mask[s[i + 3].symbol];
        }
        for (; i < b; ++i) t0 += s[i].freq & mask[s[i].symbol];
        return t0 + t1 + t2 + t3;
    }

    // the sum of n bytes, n a multiple of 8
    static std::uint32_t byte_sum(const std::uint8_t* f, int n) {
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        __m128i acc = zero;
        int i = 0;
        for (; i + 16 <= n; i += 16)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(f + i)), zero));
        if (i < n) acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + i)), zero));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
#else
        std::uint32_t t = 0;
        for (int i = 0; i < n; ++i) t += f[i];
        return t;
#endif
    }

    static std::uint32_t sum8(const std::uint8_t* f) {
#if defined(__SSE2__)
        return static_cast<std::uint32_t>(
            _mm_cvtsi128_si32(_mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f)), _mm_setzero_si128())));
#else
        std::uint32_t t = 0;
        for (int i = 0; i < 8; ++i) t += f[i];
        return t;
#endif
    }

    // the first index whose running sum of f passes count (count is below the total of f), and
    // the sum before it in lo: eight bytes at a time, then byte by byte
    static int prefix_search(const std::uint8_t* f, std::uint32_t count, std::uint32_t& lo) {
        std::uint32_t sum = 0;
        int i = 0;
        for (;;) {
            const std::uint32_t b = sum8(f + i);
            if (count < sum + b) break;
            sum += b;
            i += 8;
        }
        while (count >= sum + f[i]) sum += f[i++];
        lo = sum;
        return i;
    }

    static int lowest_bit(std::uint64_t v) {
#if defined(__GNUC__)
        return __builtin_ctzll(v);
#else
        int n = 0;
        while (!(v & 1)) v >>= 1, ++n;
        return n;
#endif
    }

    std::uint32_t create_successors(bool skip, std::uint32_t start, std::uint32_t c) {
        const state fs = *st(found_);
        const std::uint32_t up = fs.successor;
        std::uint32_t pushed[64];
        int n = 0;
        std::uint32_t p = 0;
        if (!skip) {
            pushed[n++] = found_;
            if (!ctx(c)->suffix) goto install;
        }
        if (start) {
            p = start;
            c = ctx(c)->suffix;
            goto test;
        }
        do {
            c = ctx(c)->suffix;
            {
                context* x = ctx(c);
                if (x->last) {
                    p = find_symbol(c, fs.symbol);
                    if (st(p)->freq < max_freq) {
                        ++st(p)->freq;
                        ++x->sum;
                    }
                } else {
                    p = one_state(c);
                    if (ctx(x->suffix)->last == 0 && st(p)->freq < 11) ++st(p)->freq;
                }
            }
        test:
            if (st(p)->successor != up) {
                c = st(p)->successor;
                break;
            }
            if (n < 64) pushed[n++] = p;
        } while (ctx(c)->suffix);
    install:
        if (n == 0) return c;
        const std::uint8_t symbol = heap_[up];
        const std::uint32_t successor = up + 1;
        const std::uint8_t flags = static_cast<std::uint8_t>((fs.symbol >= 0x40 ? 0x10 : 0) | (symbol >= 0x40 ? 0x08 : 0));
        std::uint8_t freq;
        if (ctx(c)->last == 0) {
            freq = st(one_state(c))->freq;
        } else {
            context* x = ctx(c);
            const std::uint32_t g = st(find_symbol(c, symbol))->freq - 1u;
            const std::uint32_t s = x->sum - x->last - g;
            std::uint32_t k = 0;
            if (s == 0) k = 6;
            else if (2 * g > s) k = (g + 2 * s) / s;
            else k = 12 * g > s ? 1 : 0;
            freq = static_cast<std::uint8_t>(std::min<std::uint32_t>(k + 1, 7));
        }
        while (n) {
            const std::uint32_t nc = alloc_context();
            if (!nc) return 0;
            context* y = ctx(nc);
            y->last = 0;
            y->flags = flags;
            *st(one_state(nc)) = state{symbol, freq, successor};
            y->suffix = c;
            st(pushed[--n])->successor = nc;
            c = nc;
        }
        return c;
    }

    std::uint32_t reduce_order(std::uint32_t start, std::uint32_t c) {
        const std::uint32_t from = c;
        const std::uint32_t up = text_;
        const std::uint8_t symbol = st(found_)->symbol;
        ++order_fall_;
        st(found_)->successor = up;
        std::uint32_t p;
        if (start) {
            p = start;
            c = ctx(c)->suffix;
            goto test;
        }
        for (;;) {
            if (!ctx(c)->suffix) return c;
            c = ctx(c)->suffix;
            {
                context* x = ctx(c);
                if (x->last) {
                    p = find_symbol(c, symbol);
                    if (st(p)->freq < 121) {
                        st(p)->freq += 2;
                        x->sum += 2;
                    }
                } else {
                    p = one_state(c);
                    if (st(p)->freq < 11) ++st(p)->freq;
                }
            }
        test:
            if (st(p)->successor) break;
            st(p)->successor = up;
            ++order_fall_;
        }
        if (st(p)->successor <= up) {
            const std::uint32_t saved = found_;
            found_ = p;
            const std::uint32_t made = create_successors(false, 0, c);
            found_ = saved;
            st(p)->successor = made;
        }
        if (order_fall_ == 1 && from == max_ctx_) {
            st(found_)->successor = st(p)->successor;
            --text_;
        }
        return st(p)->successor;
    }

    void update_model() {
        const state fs = *st(found_);
        const std::uint32_t fs_off = found_;
        std::uint32_t p = 0;
        context* mc = ctx(min_ctx_);
        if (mc->suffix) {
            context* c = ctx(mc->suffix);
            if (c->last == 0) {
                p = one_state(mc->suffix);
                if (st(p)->freq < 11) ++st(p)->freq;
            } else {
                p = find_symbol(mc->suffix, fs.symbol);
                if (p != c->stats && st(p)->freq >= st(p - 6)->freq) {
                    std::swap(*st(p), *st(p - 6));
                    p -= 6;
                }
                if (st(p)->freq < max_freq) {
                    const int add = 1 + (fs.freq < 32);
                    st(p)->freq = static_cast<std::uint8_t>(st(p)->freq + add);
                    c->sum = static_cast<std::uint16_t>(c->sum + add);
                }
            }
        }
        if (order_fall_ == 0 && fs.successor) {
            const std::uint32_t made = create_successors(true, p, min_ctx_);
            st(fs_off)->successor = made;
            if (!made) return restart_model();
            max_ctx_ = made;
            return;
        }
        heap_[text_++] = fs.symbol;
        std::uint32_t successor = text_;
        if (text_ >= units_start_) return restart_model();
        std::uint32_t u = fs.successor;
        if (!u) {
            u = reduce_order(p, min_ctx_);
            if (!u) return restart_model();
        } else if (u < units_start_) {
            u = create_successors(false, p, min_ctx_);
            if (!u) return restart_model();
        }
        if (--order_fall_ == 0) {
            successor = u;
            if (max_ctx_ != min_ctx_) --text_;
        }
        const std::uint32_t s0 = std::uint32_t(ctx(min_ctx_)->sum) - fs.freq;
        const std::uint32_t n = ctx(min_ctx_)->last;
        const std::uint8_t flag = fs.symbol >= 0x40 ? 0x08 : 0;
        for (std::uint32_t c = max_ctx_; c != min_ctx_; c = ctx(c)->suffix) {
            context* x = ctx(c);
            ask(x->suffix); // the next context down, while this one gets its new state
            if (x->last != 0) {
                if (x->last & 1) {
                    const std::uint32_t grown = expand_units(x->stats, (x->last + 1u) / 2);
                    if (!grown) return restart_model();
                    x->stats = grown;
                }
                x->sum = static_cast<std::uint16_t>(x->sum + (tables.quant[n + 4] >> 3));
            } else {
                const std::uint32_t a = alloc_units(1);
                if (!a) return restart_model();
                state one = *st(one_state(c));
                one.freq = static_cast<std::uint8_t>(one.freq <= 41 ? 2 * one.freq - 1 : 109);
                *st(a) = one;
                x->stats = a;
                x->sum = static_cast<std::uint16_t>(one.freq + escape_init[tables.quant[last_bin_prob_ >> 8]] + (n > 1));
            }
            const std::uint32_t cf = 2u * fs.freq * (x->sum + 4u);
            const std::uint32_t t = s0 + x->sum;
            std::uint32_t sf;
            if (cf <= 6 * t) {
                sf = 1 + (cf > t) + (cf > 3 * t);
                x->sum = static_cast<std::uint16_t>(x->sum + 4);
            } else {
                sf = 4 + (cf > 8 * t) + (cf > 10 * t) + (cf > 13 * t);
                x->sum = static_cast<std::uint16_t>(x->sum + sf);
            }
            *st(x->stats + 6u * (x->last + 1u)) = state{fs.symbol, static_cast<std::uint8_t>(sf), successor};
            ++x->last;
            x->flags |= flag;
            note(c, x);
        }
        max_ctx_ = min_ctx_ = u;
        ask(u); // what the next symbol reads first
    }

    // ---- coding steps shared by encoder and decoder --------------------------------------------
    // One binary context (offset c), in encoder and decoder alike; `is_hit` tells from the
    // threshold. On a hit, true, with what the step after the symbol needs read before the byte
    // store of the frequency, which the compiler must assume could change any of it.
    template <class Hit>
    bool binary_step(coder_state& k, std::uint32_t c, context* x, Hit is_hit, std::uint32_t& succ, bool& direct) {
        state* s = reinterpret_cast<state*>(reinterpret_cast<std::uint8_t*>(x) + 2);
        const int row = tables.quant[s->freq - 1];
        const int column = tables.bin_column[ctx(x->suffix)->last] + (run_length_ < 0 ? 32 : 0) + x->flags + prev_success_;
        std::uint16_t& entry = bin_[row][column];
        const std::uint32_t p = entry;
        last_bin_prob_ = static_cast<std::uint16_t>(p);
        const std::uint32_t t = (k.range >> 14) * p;
        if (is_hit(t)) {
            k.range = t;
            entry = static_cast<std::uint16_t>(p - ((p + 16) >> 7) + 128);
            found_ = one_state(c);
            ++run_length_;
            prev_success_ = 1;
            succ = s->successor;
            direct = order_fall_ == 0 && succ >= units_start_;
            if (s->freq < 196) ++s->freq;
            return true;
        }
        k.low += t;
        k.range = (16384 - p) * (k.range >> 14);
        binary_miss(entry, p);
        return false;
    }

    void binary_miss(std::uint16_t& entry, std::uint32_t p) {
        entry = static_cast<std::uint16_t>(p - ((p + 16) >> 7));
        prev_success_ = 0;
        open_mask();
        char_mask_[st(one_state(min_ctx_))->symbol] = 0;
        masked_ = 0;
        found_ = 0;
    }

    // The first coding step found the symbol in context x with states s: true unless the
    // context was rescaled, with the successor and whether it is the next context as it stands,
    // read before the byte stores (see binary_step).
    bool first_hit(context* x, state* s, std::uint32_t& succ, bool& direct) {
        prev_success_ = 2u * s->freq > x->sum;
        found_ = x->stats;
        succ = s->successor;
        direct = order_fall_ == 0 && succ >= units_start_;
        s->freq = static_cast<std::uint8_t>(s->freq + 4);
        x->sum = static_cast<std::uint16_t>(x->sum + 4);
        if (s->freq <= max_freq) return true;
        rescale();
        return false;
    }

    bool later_hit(context* x, state* s, int i, std::uint32_t& succ, bool& direct) {
        found_ = x->stats + 6u * i;
        succ = s[i].successor;
        direct = order_fall_ == 0 && succ >= units_start_;
        s[i].freq = static_cast<std::uint8_t>(s[i].freq + 4);
        x->sum = static_cast<std::uint16_t>(x->sum + 4);
        if (s[i].freq > s[i - 1].freq) {
            std::swap(s[i], s[i - 1]);
            found_ -= 6;
            if (s[i - 1].freq > max_freq) {
                rescale();
                return false;
            }
        }
        return true;
    }

    // An escape chain starts with every symbol open (0xFF); a symbol seen in a context above is
    // masked (0), so a frequency is dropped by one and, without a compare.
    void open_mask() { std::memset(char_mask_, 0xFF, sizeof char_mask_); }

    void mask_all_and_escape() {
        context* x = ctx(min_ctx_);
        state* s = st(x->stats);
        open_mask();
        for (int i = 0; i <= x->last; ++i) char_mask_[s[i].symbol] = 0;
        masked_ = x->last;
        found_ = 0;
    }

    // moves to the next suffix that has unmasked symbols; false past the order-0 context
    bool next_context() {
        do {
            context* x = ctx(min_ctx_);
            if (!x->suffix) return false;
            min_ctx_ = x->suffix;
            ++order_fall_;
        } while (ctx(min_ctx_)->last == masked_);
        return true;
    }

    see_context* make_see(std::uint32_t& escape) {
        context* x = ctx(min_ctx_);
        if (x->last == 255 || !x->suffix) {
            escape = 1;
            return nullptr;
        }
        const int row = tables.quant[x->last + 3] - 4;
        const int column = (x->sum > 10 * (x->last + 1)) + 2 * (2 * x->last < ctx(x->suffix)->last + masked_) + x->flags;
        see_context* see = &see_[row][column];
        const std::uint32_t e = see->sum >> see->shift;
        see->sum = static_cast<std::uint16_t>(see->sum - e);
        escape = e ? e : 1;
        return see;
    }

    static void see_used(see_context* see) {
        if (!see) return;
        if (--see->count != 0) return;
        const std::uint32_t m = see->sum >> see->shift;
        const int target = 7 - (m > 1020) - (m > 280) - (m > 40);
        if (target < see->shift) {
            see->sum = static_cast<std::uint16_t>(see->sum >> 1);
            --see->shift;
        } else if (target > see->shift) {
            see->sum = static_cast<std::uint16_t>(see->sum << 1);
            ++see->shift;
        }
        see->count = static_cast<std::uint8_t>(6u << see->shift);
    }

    void see_hit(see_context* see, int i) {
        see_used(see);
        context* x = ctx(min_ctx_);
        state* s = st(x->stats);
        found_ = x->stats + 6u * i;
        s[i].freq = static_cast<std::uint8_t>(s[i].freq + 4);
        x->sum = static_cast<std::uint16_t>(x->sum + 4);
        if (s[i].freq > max_freq) rescale();
        run_length_ = init_run_length_;
    }

    void see_miss(see_context* see, std::uint32_t scale) {
        if (see) see->sum = static_cast<std::uint16_t>(see->sum + scale);
        masked_ = ctx(min_ctx_)->last;
    }

    // after a hit in the first context, with its successor and whether it is the next context
    void after_hit(std::uint32_t succ, bool direct) {
        ask(succ);
        if (direct) max_ctx_ = min_ctx_ = succ;
        else update_model();
    }

    void after_symbol() {
        const std::uint32_t succ = st(found_)->successor;
        ask(succ);
        if (order_fall_ == 0 && succ >= units_start_) {
            max_ctx_ = min_ctx_ = succ;
        } else {
            update_model();
        }
    }

    // ---- range coder ----------------------------------------------------------------------
    // The coder's words live in a local of the stream loop, passed down by reference: the model's
    // byte stores into the heap cannot alias them, so they stay in registers.
    template <class Out> static void enc_normalise(coder_state& k, Out& out) {
        for (;;) {
            if ((k.low ^ (k.low + k.range)) >= std::uint32_t(top)) {
                if (k.range >= std::uint32_t(bottom)) break;
                k.range = (0u - k.low) & (bottom - 1);
            }
            out.put(static_cast<unsigned char>(k.low >> 24));
            k.low <<= 8;
            k.range <<= 8;
        }
    }
    static void enc_code(coder_state& k, std::uint32_t lo, std::uint32_t hi, std::uint32_t scale) {
        const std::uint32_t r = k.range / scale;
        k.low += r * lo;
        k.range = r * (hi - lo);
    }

    template <class Out> zv_inline bool encode_symbol(coder_state& k, int symbol, Out& out) {
        min_ctx_ = max_ctx_;
        context* x = ctx(min_ctx_);
        note(min_ctx_, x);
        ask(x->suffix); // an escape reads the suffix next; the model update mostly does too
        if (x->last == 0) {
            std::uint32_t succ;
            bool direct;
            if (binary_step(k, min_ctx_, x, [&](std::uint32_t) { return x->binary_symbol() == symbol; }, succ, direct)) {
                after_hit(succ, direct);
                enc_normalise(k, out);
                return true;
            }
        } else {
            state* s = st(x->stats);
            const std::uint32_t scale = x->sum;
            if (s[0].symbol == symbol) {
                enc_code(k, 0, s[0].freq, scale);
                std::uint32_t succ;
                bool direct;
                if (first_hit(x, s, succ, direct)) {
                    after_hit(succ, direct);
                    enc_normalise(k, out);
                    return true;
                }
            } else {
                prev_success_ = 0;
                std::uint32_t sum = s[0].freq;
                int i = 1;
                for (; i <= x->last; ++i) {
                    if (s[i].symbol == symbol) break;
                    sum += s[i].freq;
                }
                if (i <= x->last) {
                    enc_code(k, sum, sum + s[i].freq, scale);
                    std::uint32_t succ;
                    bool direct;
                    if (later_hit(x, s, i, succ, direct)) {
                        after_hit(succ, direct);
                        enc_normalise(k, out);
                        return true;
                    }
                } else {
                    enc_code(k, sum, scale, scale);
                    mask_all_and_escape();
                }
            }
        }
        while (!found_) {
            enc_normalise(k, out);
            if (!next_context()) return false;
            std::uint32_t escape;
            see_context* see = make_see(escape);
            context* c = ctx(min_ctx_);
            state* s = st(c->stats);
            note(min_ctx_, c);
            ask(c->suffix); // in case this one escapes too
            // The coded symbol is never masked: it was in no context above. A few states are
            // walked once, masking as it goes (a mask written before a hit is opened again when
            // the next chain starts); many, as on new data down to the order-0 context, are
            // searched eight at a time and summed four at a time, before and after the symbol.
            std::uint8_t* mask = char_mask_;
            const int last = c->last;
            std::uint32_t total = 0, lo = 0, hi = 0;
            int hit = last + 1;
            if (last < 32) {
                int i = 0;
                for (; i <= last; ++i) {
                    const int sym = s[i].symbol;
                    if (sym == symbol) break;
                    total += s[i].freq & mask[sym];
                    mask[sym] = 0;
                }
                if (i <= last) {
                    hit = i;
                    lo = total;
                    hi = total + s[i].freq;
                    total = hi;
                    for (++i; i <= last; ++i) total += s[i].freq & mask[s[i].symbol];
                }
            } else {
                if (symbol >= 0) hit = find_index(s, last + 1, symbol); // -1, the end, is in no state
                if (hit <= last) {
                    total = open_sum(s, 0, hit, mask);
                    lo = total;
                    hi = lo + s[hit].freq;
                    total = hi + open_sum(s, hit + 1, last + 1, mask);
                } else {
                    total = open_sum(s, 0, last + 1, mask);
                    for (int i = 0; i <= last; ++i) mask[s[i].symbol] = 0;
                }
            }
            const std::uint32_t scale = escape + total;
            if (hit <= last) {
                enc_code(k, lo, hi, scale);
                see_hit(see, hit);
            } else {
                enc_code(k, total, scale, scale);
                see_miss(see, scale);
            }
        }
        after_symbol();
        enc_normalise(k, out);
        return true;
    }

    // Hits in the first context whose successor is the next context as it stands, the bulk of a
    // picture stream, one after the other in a loop of their own: in a binary context, or on the
    // first state of a larger one where it needs no rescaling. What they read and change stays in
    // registers and goes back to the model when the run ends. Encodes from p while that holds and
    // returns where it stopped; the symbol there is left to the whole coding step.
    template <class Out>
    zv_inline const unsigned char* encode_run(coder_state& k, const unsigned char* p, const unsigned char* stop, Out& out) {
        if (order_fall_ != 0) return p;
        std::uint8_t* const heap = heap_;
        const std::uint32_t units = units_start_;
        std::uint32_t c = max_ctx_, found = 0;
        int run = run_length_;
        std::uint32_t success = static_cast<std::uint32_t>(prev_success_), last_p = last_bin_prob_;
        for (; p != stop; ++p) {
            context* x = reinterpret_cast<context*>(heap + c);
            note(c, x);
            if (x->last == 0) {
                state* s = reinterpret_cast<state*>(heap + c + 2);
                const std::uint32_t succ = s->successor;
                if (s->symbol != *p || succ < units) break; // an escape, or the model grows
                ask_at(heap, succ); // the next context: its misses overlap this one's coding
                const std::uint32_t freq = s->freq;
                const int column = tables.bin_column[reinterpret_cast<const context*>(heap + x->suffix)->last] +
                                   (run < 0 ? 32 : 0) + x->flags + static_cast<int>(success);
                std::uint16_t& entry = bin_[tables.quant[freq - 1]][column];
                const std::uint32_t pr = entry;
                last_p = pr;
                k.range = (k.range >> 14) * pr;
                entry = static_cast<std::uint16_t>(pr - ((pr + 16) >> 7) + 128);
                ++run;
                success = 1;
                if (freq < 196) s->freq = static_cast<std::uint8_t>(freq + 1);
                found = c + 2;
                c = succ;
            } else {
                state* s = reinterpret_cast<state*>(heap + x->stats);
                const std::uint32_t succ = s->successor, freq = s->freq;
                if (s->symbol != *p || succ < units || freq + 4 > max_freq) break; // escape, growth, rescaling
                ask_at(heap, succ);
                const std::uint32_t sum = x->sum;
                k.range = k.range / sum * freq;
                success = 2 * freq > sum;
                s->freq = static_cast<std::uint8_t>(freq + 4);
                x->sum = static_cast<std::uint16_t>(sum + 4);
                found = x->stats;
                c = succ;
            }
            enc_normalise(k, out);
        }
        if (found) {
            found_ = found;
            max_ctx_ = min_ctx_ = c;
            run_length_ = run;
            prev_success_ = static_cast<int>(success);
            last_bin_prob_ = static_cast<std::uint16_t>(last_p);
        }
        return p;
    }

    struct byte_source {
        const unsigned char* p;
        const unsigned char* end;
        bool overrun = false;
        std::uint32_t next() {
            if (p < end) return *p++;
            overrun = true;
            return 0;
        }
    };

    static bool dec_normalise(coder_state& k, byte_source& in) {
        for (;;) {
            if ((k.low ^ (k.low + k.range)) >= std::uint32_t(top)) {
                if (k.range >= std::uint32_t(bottom)) break;
                k.range = (0u - k.low) & (bottom - 1);
            }
            k.code = (k.code << 8) | in.next();
            k.low <<= 8;
            k.range <<= 8;
        }
        return !in.overrun;
    }

    // the count within `scale`, or false on a corrupt stream
    static bool dec_count(coder_state& k, std::uint32_t scale, std::uint32_t& count) {
        k.range /= scale;
        if (k.range == 0) return false;
        count = (k.code - k.low) / k.range;
        return count < scale;
    }
    static void dec_code(coder_state& k, std::uint32_t lo, std::uint32_t hi) {
        k.low += k.range * lo;
        k.range *= hi - lo;
    }

    static void dec_start(coder_state& k, byte_source& in) {
        for (int i = 0; i < 4; ++i) k.code = (k.code << 8) | in.next();
    }

    // The decoder's side of encode_run: decodes at most n symbols while each is such a hit and
    // puts them out; returns how many. Where the run ends on a binary escape or on a later state
    // of a larger context, the step goes on from what it found (instead of starting again): that
    // symbol is `tail` (-1 at the end of the stream), not put out and not counted; else tail is -2.
    template <class Sink>
    zv_inline std::size_t decode_run(coder_state& k, byte_source& in, Sink& out, std::size_t n, int& tail) {
        tail = -2;
        if (order_fall_ != 0) return 0;
        std::uint8_t* const heap = heap_;
        const std::uint32_t units = units_start_;
        std::uint32_t c = max_ctx_, found = found_;
        int run = run_length_;
        std::uint32_t success = static_cast<std::uint32_t>(prev_success_), last_p = last_bin_prob_;
        std::size_t done = 0;
        // what the model holds of the run, before the whole step takes over
        auto settle = [&] {
            found_ = found;
            max_ctx_ = min_ctx_ = c;
            run_length_ = run;
            prev_success_ = static_cast<int>(success);
            last_bin_prob_ = static_cast<std::uint16_t>(last_p);
        };
        while (done < n) {
            context* x = reinterpret_cast<context*>(heap + c);
            note(c, x);
            int symbol;
            if (x->last == 0) {
                state* s = reinterpret_cast<state*>(heap + c + 2);
                const std::uint32_t succ = s->successor;
                if (succ < units) break; // the model grows: the whole step does that
                ask_at(heap, succ); // the next context on a hit: its misses overlap this one's decoding
                const std::uint32_t freq = s->freq;
                const int column = tables.bin_column[reinterpret_cast<const context*>(heap + x->suffix)->last] +
                                   (run < 0 ? 32 : 0) + x->flags + static_cast<int>(success);
                std::uint16_t& entry = bin_[tables.quant[freq - 1]][column];
                const std::uint32_t pr = entry;
                last_p = pr;
                const std::uint32_t t = (k.range >> 14) * pr;
                if (k.code - k.low >= t) { // an escape
                    k.low += t;
                    k.range = (16384 - pr) * (k.range >> 14);
                    settle();
                    binary_miss(entry, pr);
                    tail = decode_escapes(k, in);
                    return done;
                }
                k.range = t;
                entry = static_cast<std::uint16_t>(pr - ((pr + 16) >> 7) + 128);
                ++run;
                success = 1;
                symbol = s->symbol;
                if (freq < 196) s->freq = static_cast<std::uint8_t>(freq + 1);
                found = c + 2;
                c = succ;
            } else {
                state* s = reinterpret_cast<state*>(heap + x->stats);
                const std::uint32_t succ = s->successor, freq = s->freq, sum = x->sum;
                if (succ < units || freq + 4 > max_freq) break; // growth or rescaling
                ask_at(heap, succ);
                const std::uint32_t r = k.range / sum;
                if (r == 0) break; // a corrupt stream: the whole step says so
                const std::uint32_t count = (k.code - k.low) / r;
                if (count >= freq) { // another state, or an escape
                    if (count >= sum) break; // a corrupt stream
                    k.range = r;
                    settle();
                    tail = decode_later(k, in, x, s, count);
                    return done;
                }
                k.range = r * freq;
                success = 2 * freq > sum;
                symbol = s->symbol;
                s->freq = static_cast<std::uint8_t>(freq + 4);
                x->sum = static_cast<std::uint16_t>(sum + 4);
                found = x->stats;
                c = succ;
            }
            out.put(static_cast<unsigned char>(symbol));
            ++done;
            dec_normalise(k, in);
            if (in.overrun) break; // a cut stream: its last symbol stands, decoding ends
        }
        if (done) settle();
        return done;
    }

    // -1 at the end of the stream (or where a corrupt or cut stream cannot go on)
    zv_inline int decode_symbol(coder_state& k, byte_source& in) {
        min_ctx_ = max_ctx_;
        context* x = ctx(min_ctx_);
        note(min_ctx_, x);
        ask(x->suffix); // an escape reads the suffix next; the model update mostly does too
        if (x->last == 0) {
            std::uint32_t succ;
            bool direct;
            if (binary_step(k, min_ctx_, x, [&](std::uint32_t t) { return k.code - k.low < t; }, succ, direct)) {
                const int symbol = x->binary_symbol();
                after_hit(succ, direct);
                dec_normalise(k, in); // a cut stream shows as an overrun, which the stream loop sees
                return symbol;
            }
            return decode_escapes(k, in);
        }
        state* s = st(x->stats);
        std::uint32_t count;
        if (!dec_count(k, x->sum, count)) return -1;
        if (count < s[0].freq) {
            dec_code(k, 0, s[0].freq);
            const int symbol = s[0].symbol;
            std::uint32_t succ;
            bool direct;
            if (first_hit(x, s, succ, direct)) {
                after_hit(succ, direct);
                dec_normalise(k, in);
                return symbol;
            }
            return decode_escapes(k, in);
        }
        return decode_later(k, in, x, s, count);
    }

    // The first coding step in context x with states s, the count (already within its scale) not
    // on the first state: the symbol on a later one, or an escape.
    zv_inline int decode_later(coder_state& k, byte_source& in, context* x, state* s, std::uint32_t count) {
        prev_success_ = 0;
        std::uint32_t sum = s[0].freq;
        int i = 1;
        for (; i <= x->last; ++i) {
            if (count < sum + s[i].freq) break;
            sum += s[i].freq;
        }
        if (i <= x->last) {
            dec_code(k, sum, sum + s[i].freq);
            const int symbol = s[i].symbol;
            std::uint32_t succ;
            bool direct;
            if (later_hit(x, s, i, succ, direct)) {
                after_hit(succ, direct);
                dec_normalise(k, in);
                return symbol;
            }
        } else {
            dec_code(k, sum, x->sum);
            mask_all_and_escape();
        }
        return decode_escapes(k, in);
    }

    // After the first coding step: down the suffixes while the symbol is not found.
    zv_inline int decode_escapes(coder_state& k, byte_source& in) {
        while (!found_) {
            if (!dec_normalise(k, in)) return -1;
            if (!next_context()) return -1;
            std::uint32_t escape;
            see_context* see = make_see(escape);
            context* c = ctx(min_ctx_);
            state* s = st(c->stats);
            note(min_ctx_, c);
            ask(c->suffix); // in case this one escapes too
            // few states: summed, then searched, masked ones adding 0 without a branch; many:
            // on their compact masked frequencies
            const std::uint8_t* mask = char_mask_;
            const int last = c->last;
            const bool few = last < 16;
            std::uint32_t total = 0;
            if (few) {
                for (int i = 0; i <= last; ++i) total += s[i].freq & mask[s[i].symbol];
            } else {
                total = masked_freqs(s, last + 1, mask, freq_buf_);
            }
            const std::uint32_t scale = escape + total;
            std::uint32_t count;
            if (!dec_count(k, scale, count)) return -1;
            if (count < total) {
                // a masked state adds 0, so it never holds the count
                std::uint32_t lo = 0;
                int i = 0;
                if (few) {
                    for (;; ++i) {
                        const std::uint32_t f = s[i].freq & mask[s[i].symbol];
                        if (count < lo + f) break;
                        lo += f;
                    }
                } else {
                    i = prefix_search(freq_buf_, count, lo);
                }
                dec_code(k, lo, lo + s[i].freq);
                see_hit(see, i);
            } else {
                for (int i = 0; i <= last; ++i) char_mask_[s[i].symbol] = 0;
                dec_code(k, total, scale);
                see_miss(see, scale);
            }
        }
        const int symbol = st(found_)->symbol;
        after_symbol();
        dec_normalise(k, in); // a cut stream shows as an overrun, which the stream loop sees
        return symbol;
    }

    // One whole stream. Source: int get() (-1 at the end); Sink: put(byte), and room(n) before
    // a symbol, which makes space for n more bytes.
    // A symbol's escapes and normalisation emit far fewer than this many bytes: room is made
    // once for a batch of symbols.
    static constexpr std::size_t max_symbol_bytes = 64, batch = 256;

    template <class Source, class Sink> void encode_stream(Source& in, Sink& out) {
        start_stream(max_order);
        coder_state k;
        for (bool going = true; going;) {
            out.room(batch * max_symbol_bytes);
            for (std::size_t j = 0; j < batch; ++j) {
                const int c = in.get();
                if (!encode_symbol(k, c, out) || c < 0) {
                    going = false;
                    break;
                }
            }
        }
        out.room(4);
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<unsigned char>(k.low >> 24));
            k.low <<= 8;
        }
    }

    // the same over a byte range, read through a local cursor
    template <class Sink> void encode_range(const unsigned char* p, const unsigned char* end, Sink& out) {
        start_stream(max_order);
        coder_state k;
        for (;;) {
            out.room(batch * max_symbol_bytes);
            const unsigned char* stop = p + std::min<std::size_t>(static_cast<std::size_t>(end - p), batch);
            while (p != stop) {
                p = encode_run(k, p, stop, out);
                if (p != stop) encode_symbol(k, *p++, out); // a byte is always in the order-0 context
            }
            if (p == end) break;
        }
        encode_symbol(k, -1, out);
        out.room(4);
        for (int i = 0; i < 4; ++i) {
            out.put(static_cast<unsigned char>(k.low >> 24));
            k.low <<= 8;
        }
    }

    template <class Sink> std::size_t decode_stream(byte_source& source, Sink& out, std::size_t limit) {
        start_stream(max_order);
        coder_state k;
        dec_start(k, source);
        std::size_t written = 0;
        bool going = !source.overrun;
        while (going && written < limit) {
            const std::size_t n = std::min(limit - written, batch);
            out.room(n);
            for (std::size_t j = 0; j < n; ++j) {
                int tail;
                const std::size_t run = decode_run(k, source, out, n - j, tail);
                written += run;
                j += run;
                if (source.overrun && tail == -2) {
                    going = false;
                    break;
                }
                if (j == n) break;
                const int c = tail == -2 ? decode_symbol(k, source) : tail;
                if (c < 0) {
                    going = false;
                    break;
                }
                out.put(static_cast<unsigned char>(c));
                ++written;
                if (source.overrun) { // a cut stream: its last symbol stands, decoding ends
                    going = false;
                    break;
                }
            }
        }
        return written;
    }

    std::uint16_t bin(int r, int c) const { return bin_[r][c]; }
    std::uint16_t see_sum(int r, int c) const { return see_[r][c].sum; }
    std::size_t restarts() const { return restarts_; }

private:
    std::uint8_t* heap_ = nullptr;
    std::uint32_t heap_size_ = 0;
    std::uint32_t text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
    std::uint32_t glue_count_ = 0, glue_generation_ = 0;
    struct {
        std::uint32_t count;
        std::uint32_t head;
    } lists_[class_count] = {};
    std::uint64_t nonempty_ = 0; // bit i: list i holds a block

    std::uint32_t max_ctx_ = 0, min_ctx_ = 0, found_ = 0;
    int order_ = 7, order_fall_ = 0, run_length_ = 0, init_run_length_ = 0, prev_success_ = 0;
    std::uint8_t masked_ = 0;
    std::uint8_t char_mask_[256] = {};
    alignas(16) std::uint8_t freq_buf_[256 + 16] = {};
    state sort_buf_[256] = {};
    state split_buf_[3][256] = {};
    std::uint32_t hint_[hint_slots] = {};
    std::uint16_t last_bin_prob_ = 0;
    std::uint16_t bin_[25][64] = {};
    see_context see_[23][32] = {};
    see_context dummy_see_ = {};
    std::size_t restarts_ = 0;
};

// One model per thread: streams are independent, so threads may code different streams side by
// side. Each thread's heap is made on its first stream and kept while the thread lives.
ppm& the_model() {
    thread_local ppm instance;
    return instance;
}

} // namespace

model::model() {
    ppm& m = the_model();
    m.size_heap(static_cast<std::uint32_t>(memory_mib) << 20);
}

void release_model() { the_model().drop_heap(); }

namespace {

// pstream adapters for the stream loops
struct stream_source {
    pstream_base& in;
    int get() { return in.get(); }
};
struct stream_sink {
    pstream_base& out;
    void room(std::size_t) {}
    void put(unsigned char b) { out.put(b); }
};

// appends to a raw vector through a cursor, growing it in steps
struct vector_sink {
    zbk::raw_vector<unsigned char>& v;
    unsigned char* p;
    unsigned char* end;
    explicit vector_sink(zbk::raw_vector<unsigned char>& out) : v(out) {
        const std::size_t used = out.size();
        out.resize(out.capacity());
        p = out.data() + used;
        end = out.data() + out.size();
    }
    void room(std::size_t n) {
        if (static_cast<std::size_t>(end - p) >= n) return;
        const std::size_t used = static_cast<std::size_t>(p - v.data());
        v.resize(std::max(used + n, 2 * v.size() + 4096));
        p = v.data() + used;
        end = v.data() + v.size();
    }
    void put(unsigned char b) { *p++ = b; }
    void finish() { v.resize(static_cast<std::size_t>(p - v.data())); }
};


} // namespace

void encoder::encode(pstream_base& in, pstream_base& out) {
    stream_source source{in};
    stream_sink sink{out};
    the_model().encode_stream(source, sink);
}

std::size_t decoder::decode(pin_stream& in, pstream_base& out, std::size_t limit) {
    ppm::byte_source source{in.cursor(), in.end()};
    stream_sink sink{out};
    const std::size_t written = the_model().decode_stream(source, sink, limit);
    in.skip_to(source.p);
    return written;
}

std::size_t compress(const unsigned char* begin, const unsigned char* end, zbk::raw_vector<unsigned char>& output) {
    if (begin == end) return 0;
    model holder;
    output.clear();
    output.reserve(2 * static_cast<std::size_t>(end - begin) + 64);
    vector_sink sink(output);
    the_model().encode_range(begin, end, sink);
    sink.finish();
    return output.size();
}

std::size_t uncompress(const unsigned char* begin, const unsigned char* end, zbk::raw_vector<unsigned char>& output,
                       std::size_t limit) {
    if (begin == end) return 0;
    model holder;
    output.clear();
    // most streams expand less than this; a larger one grows the buffer as it goes
    const std::size_t n = static_cast<std::size_t>(end - begin);
    output.reserve(std::min(limit, n < (std::size_t(1) << 26) ? 32 * n + 4096 : n));
    ppm::byte_source source{begin, end};
    vector_sink sink(output);
    const std::size_t written = the_model().decode_stream(source, sink, limit);
    sink.finish();
    return written;
}

std::size_t restart_count() { return the_model().restarts(); }
std::uint16_t binary_probability(int row, int column) { return the_model().bin(row, column); }
std::uint16_t see_sum(int row, int column) { return the_model().see_sum(row, column); }

} // namespace ppmd
