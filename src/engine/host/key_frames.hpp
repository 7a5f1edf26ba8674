#pragma once
// The recorder's key frames, for the recording alone: the participants get no full image for
// them. A key frame is a few multi-part image packets that rebuild the picture the participants
// have from a new, black one.
//
// While recording, each stripe keeps the pieces that rebuild it: the stripe entries the
// participants were sent, each for as long as it still holds the last word on some cell (a byte a
// cell says which piece set it last, read from the markers as the grabber makes them), and the
// stripe's codings from scratch. A key frame is those pieces in their order: the participants'
// own coding, reused, with nothing coded anew. A stripe whose pieces grew past a bound has the
// cells of its smallest pieces coded again, from the picture at the key frame's moment, and a
// stripe without pieces (the recording starts, or goes on after a pause, or its pieces that still
// show took too many bytes) is coded from scratch; both on the stripe workers, from copies, while
// the session goes on.
#include "engine/grabber/grab_source.hpp"
#include "engine/session_recorder_link.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace ds {
class stripe_workers;
}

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

using coded_bytes = std::shared_ptr<const std::vector<unsigned char>>;

// One key frame: the pieces of its stripes at its moment, and what its stripes needed coded once
// the workers are done with it.
class key_frame_coding : public key_frame_packets {
public:
    key_frame_coding(std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    ~key_frame_coding() override;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t parts() const { return parts_; }
    // every stripe it codes is coded (or failed)
    bool done() const override;
    // the first coding that failed, once done
    std::exception_ptr failure() const;
    // the stripes it codes, from scratch or their smallest pieces' cells
    std::size_t coded_stripes() const { return jobs_.size(); }
    // waits until done; throws what a coding threw
    std::vector<std::vector<unsigned char>> take() override;

private:
    friend class key_frames;
    struct stripe_job;

    std::uint32_t width_, height_, parts_;
    std::uint64_t id_ = 0; // which of the key frames made here
    // per stripe, in order: the pieces it keeps; a coded stripe's codings (setup, then picture) follow them
    std::vector<std::vector<coded_bytes>> pieces_;
    std::vector<std::shared_ptr<stripe_job>> jobs_;
};

class key_frames : public stripe_watch {
public:
    // A stripe of more pieces has the cells of its smallest ones coded again: each piece costs a
    // seek a pass over the stripe.
    static constexpr std::size_t max_pieces = 16;
    // Nor may its pieces hold more than twice the bytes of its coding from black (or of this
    // much, where that was smaller): a seek would decode more than a new coding.
    static constexpr std::size_t min_bytes_bound = 16384;
    // pieces a stripe holds before the ones set over are let go
    static constexpr std::size_t slots = 32;
    // Between key frames its pieces hold at most this many times the bytes of its coding from
    // black (or of min_bytes_bound): beyond that the ones set over are let go, and when they all
    // still show, the stripe is coded anew by the next key frame.
    static constexpr std::size_t max_held = 4;

    key_frames();
    ~key_frames() override;
    key_frames(const key_frames&) = delete;
    key_frames& operator=(const key_frames&) = delete;

    // Whether the stripe entries sent are followed (from a full image or a key frame on, while
    // recording).
    bool following() const { return following_; }
    // A full image: the participants' picture starts black, and is followed from here.
    void start_black(std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    // Nothing is followed any more (the recording stopped): every piece goes.
    void forget();

    // The grabber shows each changed stripe (stripe_watch); then the machine tells that the grab
    // step gave it, and later, in the same order, its PPMd coding as it goes out. A stripe the
    // grabber did not show is coded anew by the next key frame.
    void stripe_markers(std::uint32_t part, const std::uint32_t* markers, std::uint32_t width, std::uint32_t rows,
                        std::uint32_t first_column, std::uint32_t end_column) override;
    void grabbed(std::uint32_t part);
    void sent(std::uint32_t part, const unsigned char* coded, std::size_t coded_size);

    // The key frame of `picture`, the participants' picture now, its stripes looked over side by
    // side on `workers`. Done at once when every stripe's pieces serve; else the stripes that need
    // it are being coded there in the background, and the pieces follow the participants' picture
    // from that moment. Throws std::bad_alloc without the memory for the copies (and then follows
    // nothing).
    std::shared_ptr<key_frame_coding> make(const guests_picture& picture, stripe_workers& workers);
    // A key frame made here is done: what it coded joins its stripes' pieces (a stripe whose
    // coding failed is coded again by the next key frame).
    void adopt(const key_frame_coding& coding);

    // the capacity of what the stripes keep between key frames, in bytes
    std::size_t held_bytes() const;
    // pieces the stripe holds now, those set over included until they are let go
    std::size_t pieces_of(std::uint32_t part) const;

private:
    static constexpr std::uint8_t none = 0xFF;
    static constexpr std::uint32_t no_part = 0xFFFFFFFF;
    struct stripe {
        bool followed = false;
        // per cell: the slot of the piece that set it last (pixel, and known desktop); none: black
        // from the new picture. The known desktop's is empty until a piece sets any of it.
        std::vector<std::uint8_t> owner, known_owner;
        std::array<coded_bytes, slots> piece{};   // null while its coding is on its way
        std::array<bool, slots> used{};
        std::vector<std::uint8_t> order;          // used slots, oldest first
        std::vector<std::uint8_t> coming;         // slots grabbed whose coding has not gone out yet
        std::array<std::uint64_t, slots> waits{}; // the key frame whose coding the slot's piece is
        std::size_t yardstick = 0;                // bytes of its coding from black
        std::size_t held = 0;                     // bytes of its pieces
    };

    void clear(stripe& s);
    static std::size_t held_bound(const stripe& s);
    // cells each used slot holds the last word on; lets go of the pieces that hold none
    std::array<std::size_t, 256> collect(stripe& s);
    // a free slot (letting go of pieces set over when none is), or none
    std::uint8_t free_slot(stripe& s);
    // A stripe's part of a key frame: its pieces as they are, or the coding it needs, with its
    // copies (null when its pieces serve). Runs on a worker, beside the other stripes'; refused
    // memory leaves the stripe as it was.
    std::shared_ptr<key_frame_coding::stripe_job> plan(std::uint32_t part, const guests_picture& picture,
                                                       key_frame_coding& c);
    std::size_t cells_of(std::uint32_t part) const;

    bool following_ = false;
    std::uint64_t made_ = 0;
    std::uint32_t width_ = 0, height_ = 0, parts_ = 0;
    std::vector<stripe> stripes_;
    // the stripe the watch was shown last, and its slot, until the machine tells it was grabbed
    std::uint32_t shown_part_ = no_part;
    std::uint8_t shown_slot_ = none;
};

} // namespace ds::hm
