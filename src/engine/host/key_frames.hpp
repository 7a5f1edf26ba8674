#pragma once
// The recorder's key frames, coded for the recording alone from the picture the guests have: the
// participants get no full image for them. A key frame is a few multi-part image packets that
// rebuild the picture from a new, black one. Each stripe keeps the coding it last had from
// scratch (its base); a later key frame repeats the base's bytes and codes only what changed
// since, so the key frame of a screen that changed little costs little. A stripe that changed
// much gets a new base.
#include "engine/grabber/grab_source.hpp"
#include "foundation/raw_vector.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ds::hm {

// The markers that take a stripe from one state of a guest's picture to another, as the guest
// applies them: `setup` makes the known desktop, `picture` then the pixels. From a new picture
// when `from_pixels` is null. Known-desktop words with a top byte other than 0 are unknown.
struct stripe_transition {
    std::vector<std::uint32_t> setup, picture;
    bool any_setup = false, any_picture = false;
    std::size_t changed = 0; // cells either of them sets
};
void make_transition(const std::uint32_t* from_pixels, const std::uint32_t* from_known, const std::uint32_t* pixels,
                     const std::uint32_t* known, std::size_t cells, stripe_transition& out);

class key_frames {
public:
    // A stripe whose cells changed beyond this share since its base is coded from scratch.
    static constexpr std::size_t new_base_share = 2; // one half

    // the packets that follow the key frame's full-image item, in order
    std::vector<std::vector<unsigned char>> make(const guests_picture& picture);
    void forget() { bases_.clear(); }
    // the stripes coded from scratch by the last make
    std::size_t new_bases() const { return new_bases_; }

private:
    struct base {
        bool held = false;
        std::vector<std::uint32_t> pixels, known;
        zbk::raw_vector<unsigned char> setup, picture; // compressed, empty when it had nothing
    };
    struct coded {
        zbk::raw_vector<unsigned char> setup, picture;
    };

    std::uint32_t width_ = 0, height_ = 0, parts_ = 0;
    std::vector<base> bases_;
    std::size_t new_bases_ = 0;
};

} // namespace ds::hm
