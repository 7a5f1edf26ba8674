#include "engine/host/key_frames.hpp"

#include "engine/color.hpp"
#include "engine/multipart.hpp"
#include "engine/ppmd.hpp"
#include "engine/rect_encoding.hpp"
#include "engine/stripe_workers.hpp"

#include <exception>

namespace ds::hm {

namespace {

bool known_word(std::uint32_t k) { return (k >> 24) == 0; }

// the markers' rect encoding (in place) through PPMd; nothing when they set nothing
void code(std::vector<std::uint32_t>& markers, bool any, std::uint32_t width, std::uint32_t rows,
          zbk::raw_vector<unsigned char>& out) {
    out.clear();
    if (!any) return;
    rect_encoding encoder(width, rows);
    auto* bytes = reinterpret_cast<unsigned char*>(markers.data());
    const std::size_t size = encoder.encode(markers.data(), bytes);
    ppmd::compress(bytes, bytes + size, out);
}

// Packets of entries in index order: first index byte, then per index {u32 size, mask, bytes}.
class packet_writer {
public:
    void add(std::uint32_t index, const zbk::raw_vector<unsigned char>& bytes) {
        if (bytes.empty()) return;
        if (packet_.empty()) packet_.push_back(static_cast<unsigned char>(index));
        else
            for (std::uint32_t i = last_ + 1; i < index; ++i) entry(nullptr, 0);
        entry(bytes.data(), bytes.size());
        last_ = index;
    }
    void finish(std::vector<std::vector<unsigned char>>& packets) {
        if (!packet_.empty()) packets.push_back(std::move(packet_));
        packet_.clear();
    }

private:
    void entry(const unsigned char* data, std::size_t size) {
        const auto n = static_cast<std::uint32_t>(size);
        for (int b = 0; b < 4; ++b) packet_.push_back(static_cast<unsigned char>(n >> (8 * b)));
        packet_.push_back(0); // the change mask, which readers skip
        packet_.insert(packet_.end(), data, data + size);
    }
    std::vector<unsigned char> packet_;
    std::uint32_t last_ = 0;
};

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

std::vector<std::vector<unsigned char>> key_frames::make(const guests_picture& picture) {
    if (picture.width != width_ || picture.height != height_ || picture.parts != parts_) {
        width_ = picture.width;
        height_ = picture.height;
        parts_ = picture.parts;
        bases_.clear();
    }
    bases_.resize(parts_);
    std::vector<coded> deltas(parts_);
    std::vector<char> fresh(parts_, 0);
    std::vector<std::exception_ptr> failures;
    stripe_workers::instance().run(
        parts_,
        [&](std::size_t s) {
            const image_metrics m(width_, height_, parts_, static_cast<std::uint32_t>(s));
            const std::size_t first = static_cast<std::size_t>(m.part_offset() / 4);
            const std::size_t cells = static_cast<std::size_t>(m.part_cells());
            const auto rows = static_cast<std::uint32_t>(m.part_rows());
            const std::uint32_t* pixels = picture.pixels + first;
            const std::uint32_t* known = picture.known_desktop ? picture.known_desktop + first : nullptr;
            base& b = bases_[s];
            coded& d = deltas[s];
            stripe_transition t;
            if (b.held) {
                make_transition(b.pixels.data(), b.known.empty() ? nullptr : b.known.data(), pixels, known, cells, t);
                if (t.changed * new_base_share <= cells) {
                    code(t.setup, t.any_setup, width_, rows, d.setup);
                    code(t.picture, t.any_picture, width_, rows, d.picture);
                    fresh[s] = 0;
                    return;
                }
            }
            // from scratch; a job run again after a refusal starts here again
            b.held = false;
            fresh[s] = 1;
            d.setup.clear();
            d.picture.clear();
            make_transition(nullptr, nullptr, pixels, known, cells, t);
            code(t.setup, t.any_setup, width_, rows, b.setup);
            code(t.picture, t.any_picture, width_, rows, b.picture);
            b.pixels.assign(pixels, pixels + cells);
            if (known) b.known.assign(known, known + cells);
            else b.known.clear();
            b.held = true;
        },
        failures);
    for (const std::exception_ptr& f : failures)
        if (f) std::rethrow_exception(f);

    new_bases_ = 0;
    for (char f : fresh) new_bases_ += f != 0;
    // each stripe's base, setup before picture, then what changed since, in the same order
    std::vector<std::vector<unsigned char>> packets;
    packet_writer w;
    for (std::uint32_t s = 0; s < parts_; ++s) w.add(s, bases_[s].setup);
    w.finish(packets);
    for (std::uint32_t s = 0; s < parts_; ++s) w.add(s, bases_[s].picture);
    w.finish(packets);
    for (std::uint32_t s = 0; s < parts_; ++s) w.add(s, deltas[s].setup);
    w.finish(packets);
    for (std::uint32_t s = 0; s < parts_; ++s) w.add(s, deltas[s].picture);
    w.finish(packets);
    return packets;
}

} // namespace ds::hm
