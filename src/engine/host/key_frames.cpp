#include "engine/host/key_frames.hpp"

#include "engine/color.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ds::hm {

namespace {

bool known_word(std::uint32_t k) { return (k >> 24) == 0; }

// the markers' rect encoding (in place) through PPMd, kept at its size; null when they set nothing
coded_bytes code(std::vector<std::uint32_t>& markers, bool any, std::uint32_t width, std::uint32_t rows) {
    if (!any) return nullptr;
    rect_encoding encoder(width, rows);
    auto* bytes = reinterpret_cast<unsigned char*>(markers.data());
    const std::size_t size = encoder.encode(markers.data(), bytes);
    zbk::raw_vector<unsigned char> out;
    ppmd::compress(bytes, bytes + size, out);
    return std::make_shared<const std::vector<unsigned char>>(out.begin(), out.end());
}

// Packets of entries in index order: first index byte, then per index {u32 size, mask, bytes}.
class packet_writer {
public:
    void add(std::uint32_t index, const coded_bytes& bytes) {
        if (!bytes || bytes->empty()) return;
        if (packet_.empty()) packet_.push_back(static_cast<unsigned char>(index));
        else
            for (std::uint32_t i = last_ + 1; i < index; ++i) entry(nullptr, 0);
        entry(bytes->data(), bytes->size());
        last_ = index;
    }
    void finish(std::vector<std::vector<unsigned char>>& packets) {
        if (!packet_.empty()) packets.push_back(std::move(packet_));
        packet_.clear();
    }

private:
    void entry(const unsigned char* data, std::size_t size) {
        const unsigned char head[5] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                       static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
                                       0}; // the change mask, which readers skip
        packet_.insert(packet_.end(), head, head + 5);
        if (size) packet_.insert(packet_.end(), data, data + size);
    }
    std::vector<unsigned char> packet_;
    std::uint32_t last_ = 0;
};

std::size_t bytes_of(const coded_bytes& b) { return b ? b->size() : 0; }

// `slot` for each of n cells whose marker sets something; apart for those that also set the known
// desktop, which `known` may not have room for yet (then false, and nothing of them is written)
bool mark(const std::uint32_t* markers, std::size_t n, std::uint8_t slot, std::uint8_t* owner, std::uint8_t* known) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // sixteen cells at a time while none of them sets the known desktop
    const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi32(3), id = _mm_set1_epi8(static_cast<char>(slot));
    for (; i + 16 <= n; i += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(markers + i);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2),
                      d = _mm_loadu_si128(p + 3);
        const __m128i tags = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(a, 24), three), _mm_cmpeq_epi32(_mm_srli_epi32(b, 24), three)),
            _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(c, 24), three), _mm_cmpeq_epi32(_mm_srli_epi32(d, 24), three)));
        if (_mm_movemask_epi8(tags)) break;
        // 0xFF for each cell that keeps its pixel
        const __m128i keep = _mm_packs_epi16(_mm_packs_epi32(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero)),
                                             _mm_packs_epi32(_mm_cmpeq_epi32(c, zero), _mm_cmpeq_epi32(d, zero)));
        auto* o = reinterpret_cast<__m128i*>(owner + i);
        _mm_storeu_si128(o, _mm_or_si128(_mm_and_si128(keep, _mm_loadu_si128(o)), _mm_andnot_si128(keep, id)));
    }
#endif
    bool room = true;
    for (; i < n; ++i) {
        const std::uint32_t w = markers[i];
        if (!w) continue;
        owner[i] = slot;
        if ((w >> 24) != 3) continue;
        if (known) known[i] = slot;
        else room = false;
    }
    return room;
}

} // namespace

void make_transition(const std::uint32_t* from_pixels, const std::uint32_t* from_known, const std::uint32_t* pixels,
                     const std::uint32_t* known, std::size_t cells, stripe_transition& out) {
    // one word more: the rect encoding writes over them in place
    out.setup.assign(cells + 1, marker::keep);
    out.picture.assign(cells + 1, marker::keep);
    out.any_setup = out.any_picture = false;
    out.changed = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        std::uint32_t shown = from_pixels ? from_pixels[i] & 0x00FFFFFFu : 0;
        bool set = false;
        // a known desktop pixel that the guest would not know: set it, which shows it too
        if (known && known_word(known[i]) && !(from_known && from_known[i] == known[i])) {
            out.setup[i] = known[i] | marker::set_desktop;
            shown = known[i];
            out.any_setup = set = true;
        }
        const std::uint32_t p = pixels[i] & 0x00FFFFFFu;
        if (p != shown) {
            out.picture[i] = p | marker::set;
            out.any_picture = set = true;
        }
        out.changed += set;
    }
}

// ---- one key frame

// A stripe coded on a worker from its copy, which goes once it is coded: all of it from black, or
// the cells of `redo` (1: the pixel, 2: the known desktop too) whatever the pieces before show.
struct key_frame_coding::stripe_job {
    std::uint32_t part = 0, width = 0, rows = 0;
    std::uint8_t setup_slot = 0, picture_slot = 0;
    bool from_black = true;
    std::vector<std::uint32_t> pixels, known;
    std::vector<std::uint8_t> redo;
    coded_bytes setup, picture;
    std::shared_ptr<stripe_workers::job> job;
    stripe_workers* workers = nullptr;

    void run() {
        stripe_transition t;
        const std::uint32_t* k = known.empty() ? nullptr : known.data();
        if (from_black) {
            make_transition(nullptr, nullptr, pixels.data(), k, pixels.size(), t);
        } else {
            t.setup.assign(pixels.size() + 1, marker::keep);
            t.picture.assign(pixels.size() + 1, marker::keep);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                if (!redo[i]) continue;
                const std::uint32_t p = pixels[i] & 0x00FFFFFFu;
                if ((redo[i] & 2) && k && known_word(k[i])) {
                    t.setup[i] = k[i] | marker::set_desktop;
                    t.any_setup = true;
                    if (p == k[i]) continue;
                }
                t.picture[i] = p | marker::set;
                t.any_picture = true;
            }
        }
        setup = code(t.setup, t.any_setup, width, rows);
        picture = code(t.picture, t.any_picture, width, rows);
        std::vector<std::uint32_t>().swap(pixels);
        std::vector<std::uint32_t>().swap(known);
        std::vector<std::uint8_t>().swap(redo);
    }
};

key_frame_coding::key_frame_coding(std::uint32_t width, std::uint32_t height, std::uint32_t parts)
    : width_(width), height_(height), parts_(parts), pieces_(parts) {}

key_frame_coding::~key_frame_coding() = default;

bool key_frame_coding::done() const {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<stripe_job>& j) { return j->job->done(); });
}

std::exception_ptr key_frame_coding::failure() const {
    for (const auto& j : jobs_)
        if (j->job->done() && j->job->failure()) return j->job->failure();
    return nullptr;
}

std::vector<std::vector<unsigned char>> key_frame_coding::take() {
    for (const auto& j : jobs_) j->workers->wait(j->job);
    if (const std::exception_ptr f = failure()) std::rethrow_exception(f);
    std::vector<std::vector<coded_bytes>> pieces = pieces_;
    for (const auto& j : jobs_) {
        pieces[j->part].push_back(j->setup);
        pieces[j->part].push_back(j->picture);
    }
    // the k-th piece of every stripe in the k-th packet: each stripe's come in their order
    std::size_t most = 0;
    for (const auto& p : pieces) most = std::max(most, p.size());
    std::vector<std::vector<unsigned char>> packets;
    packet_writer w;
    for (std::size_t k = 0; k < most; ++k) {
        for (std::uint32_t s = 0; s < parts_; ++s)
            if (k < pieces[s].size()) w.add(s, pieces[s][k]);
        w.finish(packets);
    }
    return packets;
}

// ---- the stripes' pieces

key_frames::key_frames() = default;
key_frames::~key_frames() = default;

std::size_t key_frames::held_bound(const stripe& s) { return max_held * std::max(s.yardstick, min_bytes_bound); }

std::size_t key_frames::cells_of(std::uint32_t part) const {
    return static_cast<std::size_t>(image_metrics(width_, height_, parts_, part).part_cells());
}

void key_frames::clear(stripe& s) { s = stripe(); }

void key_frames::forget() {
    following_ = false;
    std::vector<stripe>().swap(stripes_);
    width_ = height_ = parts_ = 0;
    shown_part_ = no_part;
}

void key_frames::start_black(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    forget();
    width_ = width;
    height_ = height;
    parts_ = parts;
    stripes_.resize(parts);
    for (std::uint32_t p = 0; p < parts; ++p) {
        stripe& s = stripes_[p];
        s.followed = true;
        s.owner.assign(cells_of(p), none);
    }
    following_ = true;
}

std::array<std::size_t, 256> key_frames::collect(stripe& s) {
    std::array<std::size_t, 256> count{};
    for (std::uint8_t o : s.owner) ++count[o];
    for (std::uint8_t o : s.known_owner) ++count[o];
    std::vector<std::uint8_t> kept;
    for (std::uint8_t slot : s.order) {
        // a piece still to come holds its cells whatever it sets
        if (count[slot] || std::find(s.coming.begin(), s.coming.end(), slot) != s.coming.end()) {
            kept.push_back(slot);
            continue;
        }
        s.used[slot] = false;
        s.piece[slot] = nullptr;
        s.waits[slot] = 0;
    }
    s.order.swap(kept);
    s.held = 0;
    for (std::uint8_t slot : s.order) s.held += bytes_of(s.piece[slot]);
    return count;
}

std::uint8_t key_frames::free_slot(stripe& s) {
    if (s.order.size() == slots) collect(s);
    if (s.order.size() == slots) return none;
    std::uint8_t slot = 0;
    while (s.used[slot]) ++slot;
    return slot;
}

void key_frames::stripe_markers(std::uint32_t part, const std::uint32_t* markers, std::uint32_t width,
                                std::uint32_t rows, std::uint32_t first_column, std::uint32_t end_column) {
    if (shown_part_ != no_part && shown_part_ < stripes_.size()) clear(stripes_[shown_part_]); // never grabbed
    shown_part_ = no_part;
    if (!following_ || part >= parts_ || width != width_) return;
    stripe& s = stripes_[part];
    if (!s.followed) return;
    if (s.owner.size() != std::size_t(width) * rows) {
        clear(s);
        return;
    }
    const std::uint8_t slot = free_slot(s);
    if (slot == none) {
        // pieces that all still show: the next key frame codes the stripe anew
        clear(s);
        return;
    }
    end_column = std::min(end_column, width);
    if (first_column < end_column) {
        const std::size_t n = end_column - first_column;
        for (std::uint32_t y = 0; y < rows; ++y) {
            const std::size_t at = std::size_t(y) * width + first_column;
            if (mark(markers + at, n, slot, s.owner.data() + at, s.known_owner.empty() ? nullptr : s.known_owner.data() + at))
                continue;
            // the first piece that sets the known desktop: from here on it is followed too
            s.known_owner.assign(s.owner.size(), none);
            mark(markers + at, n, slot, s.owner.data() + at, s.known_owner.data() + at);
        }
    }
    s.used[slot] = true;
    s.order.push_back(slot);
    shown_part_ = part;
    shown_slot_ = slot;
}

void key_frames::grabbed(std::uint32_t part) {
    if (!following_ || part >= parts_) return;
    stripe& s = stripes_[part];
    const bool shown = shown_part_ == part;
    shown_part_ = no_part;
    if (!s.followed) return;
    if (!shown) {
        clear(s);
        return;
    }
    s.coming.push_back(shown_slot_);
}

void key_frames::sent(std::uint32_t part, const unsigned char* coded, std::size_t coded_size) {
    if (!following_ || part >= parts_) return;
    stripe& s = stripes_[part];
    if (!s.followed || s.coming.empty()) return;
    const std::uint8_t slot = s.coming.front();
    s.coming.erase(s.coming.begin());
    try {
        s.piece[slot] = std::make_shared<const std::vector<unsigned char>>(coded, coded + coded_size);
    } catch (const std::bad_alloc&) {
        // without the memory to keep it, the next key frame codes the stripe anew
        clear(s);
        return;
    }
    // the first piece after a full image draws the stripe from black
    if (s.order.size() == 1) s.yardstick = coded_size;
    s.held += coded_size;
    if (s.held <= held_bound(s)) return;
    collect(s);
    // pieces that all still show, too many bytes of them: the next key frame codes the stripe anew
    if (s.held > held_bound(s)) clear(s);
}

std::shared_ptr<key_frame_coding::stripe_job> key_frames::plan(std::uint32_t part, const guests_picture& picture,
                                                               key_frame_coding& c) {
    stripe& s = stripes_[part];
    const image_metrics m(width_, height_, parts_, part);
    const std::size_t first = static_cast<std::size_t>(m.part_offset() / 4), cells = static_cast<std::size_t>(m.part_cells());
    std::vector<coded_bytes> kept;
    std::array<bool, 256> gone{}; // by slot: the pieces that go (none never does)
    bool from_black = !s.followed || !s.coming.empty() || s.owner.size() != cells;
    if (!from_black) {
        const std::array<std::size_t, 256> count = collect(s);
        std::size_t bytes = 0;
        for (std::uint8_t slot : s.order) {
            bytes += bytes_of(s.piece[slot]);
            from_black |= !s.piece[slot]; // its coding never came
        }
        const std::size_t bound = 2 * std::max(s.yardstick, min_bytes_bound);
        if (!from_black) {
            std::vector<std::uint8_t> by_count = s.order;
            std::size_t left = s.order.size(), left_bytes = bytes;
            if (left > max_pieces || bytes > bound) {
                // the pieces that hold least of the picture go, until what stays is small again
                std::stable_sort(by_count.begin(), by_count.end(),
                                 [&](std::uint8_t a, std::uint8_t b) { return count[a] < count[b]; });
                for (std::uint8_t slot : by_count) {
                    if (left <= max_pieces / 2 && left_bytes <= bound / 2) break;
                    gone[slot] = true;
                    --left;
                    left_bytes -= bytes_of(s.piece[slot]);
                }
            }
            for (std::uint8_t slot : s.order)
                if (!gone[slot]) kept.push_back(s.piece[slot]);
            if (left == s.order.size()) {
                c.pieces_[part].swap(kept);
                return nullptr; // its pieces serve as they are
            }
        }
    }

    // what it needs first: refused memory leaves the stripe as it was
    auto j = std::make_shared<key_frame_coding::stripe_job>();
    j->part = part;
    j->width = width_;
    j->rows = static_cast<std::uint32_t>(m.part_rows());
    j->from_black = from_black;
    j->pixels.assign(picture.pixels + first, picture.pixels + first + cells);
    if (picture.known_desktop) j->known.assign(picture.known_desktop + first, picture.known_desktop + first + cells);
    std::vector<std::uint8_t> owner, known_owner, order;
    if (from_black) {
        // its first pieces, the setup and the picture coded from black, count as having set every
        // cell: more than they do, which only keeps them a while longer
        owner.assign(cells, 1);
        if (picture.known_desktop) known_owner.assign(cells, 0);
        order = {0, 1};
    } else {
        j->redo.assign(cells, 0);
        for (std::uint8_t slot : s.order)
            if (!gone[slot]) order.push_back(slot);
        order.reserve(order.size() + 2);
    }

    // from here nothing fails
    if (from_black) {
        clear(s);
        s.followed = true;
        s.owner.swap(owner);
        s.known_owner.swap(known_owner);
        s.used[0] = s.used[1] = true;
        j->setup_slot = 0;
        j->picture_slot = 1;
    } else {
        for (std::uint8_t slot = 0; slot < slots; ++slot)
            if (gone[slot]) {
                s.held -= bytes_of(s.piece[slot]);
                s.used[slot] = false;
                s.piece[slot] = nullptr;
                s.waits[slot] = 0;
            }
        // what the pieces that went held is coded again, after those that stay
        std::uint8_t free = 0;
        while (s.used[free]) ++free;
        j->setup_slot = free++;
        while (s.used[free]) ++free;
        j->picture_slot = free;
        s.used[j->setup_slot] = s.used[j->picture_slot] = true;
        order.push_back(j->setup_slot);
        order.push_back(j->picture_slot);
        const bool known = !s.known_owner.empty();
        for (std::size_t i = 0; i < cells; ++i) {
            const bool pixel = gone[s.owner[i]], desktop = known && gone[s.known_owner[i]];
            if (!pixel && !desktop) continue;
            j->redo[i] = desktop ? 3 : 1;
            s.owner[i] = j->picture_slot;
            if (desktop) s.known_owner[i] = j->setup_slot;
        }
    }
    s.order.swap(order);
    s.waits[j->setup_slot] = s.waits[j->picture_slot] = c.id_;
    c.pieces_[part].swap(kept);
    return j;
}

std::shared_ptr<key_frame_coding> key_frames::make(const guests_picture& picture, stripe_workers& workers) {
    if (!following_ || picture.width != width_ || picture.height != height_ || picture.parts != parts_) {
        forget();
        width_ = picture.width;
        height_ = picture.height;
        parts_ = picture.parts;
        stripes_.resize(parts_);
    }
    shown_part_ = no_part;
    auto c = std::make_shared<key_frame_coding>(width_, height_, parts_);
    c->id_ = ++made_;
    // the stripes side by side: each looks over its cells, and copies what it codes
    std::vector<std::shared_ptr<key_frame_coding::stripe_job>> jobs(parts_);
    std::vector<std::exception_ptr> failures;
    workers.run(parts_, [&](std::size_t part) { jobs[part] = plan(static_cast<std::uint32_t>(part), picture, *c); },
                failures);
    for (const std::exception_ptr& f : failures)
        if (f) {
            forget();
            std::rethrow_exception(f);
        }
    following_ = true;
    c->jobs_.reserve(parts_);
    for (std::shared_ptr<key_frame_coding::stripe_job>& j : jobs) {
        if (!j) continue;
        key_frame_coding::stripe_job* job = j.get();
        job->workers = &workers;
        // the job holds its copy until it ran, whoever still waits for the key frame
        job->job = workers.submit_background([j, job] { job->run(); });
        c->jobs_.push_back(std::move(j));
    }
    return c;
}

void key_frames::adopt(const key_frame_coding& c) {
    if (!following_ || c.width_ != width_ || c.height_ != height_ || c.parts_ != parts_) return;
    static const coded_bytes nothing = std::make_shared<const std::vector<unsigned char>>();
    for (const auto& j : c.jobs_) {
        stripe& s = stripes_[j->part];
        // a slot set over meanwhile has gone already
        const bool setup = s.waits[j->setup_slot] == c.id_, picture = s.waits[j->picture_slot] == c.id_;
        if (!setup && !picture) continue;
        if (j->job->failure()) {
            clear(s);
            continue;
        }
        if (j->from_black) s.yardstick = bytes_of(j->setup) + bytes_of(j->picture);
        if (setup) {
            s.piece[j->setup_slot] = j->setup ? j->setup : nothing;
            s.held += bytes_of(j->setup);
        }
        if (picture) {
            s.piece[j->picture_slot] = j->picture ? j->picture : nothing;
            s.held += bytes_of(j->picture);
        }
        s.waits[j->setup_slot] = s.waits[j->picture_slot] = 0;
    }
}

std::size_t key_frames::held_bytes() const {
    std::size_t n = stripes_.capacity() * sizeof(stripe);
    for (const stripe& s : stripes_) {
        n += s.owner.capacity() + s.known_owner.capacity() + s.order.capacity() + s.coming.capacity();
        for (std::uint8_t slot : s.order)
            if (s.piece[slot]) n += s.piece[slot]->capacity();
    }
    return n;
}

std::size_t key_frames::pieces_of(std::uint32_t part) const {
    return part < stripes_.size() ? stripes_[part].order.size() : 0;
}

} // namespace ds::hm
