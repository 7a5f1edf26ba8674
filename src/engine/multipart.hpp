#pragma once
// Where a stripe ("part") lies in a 32-bit frame, and the multi-part image packet that carries
// the compressed parts of one sweep: first index byte, then per index {u32 size, mask byte, data}.
#include "engine/grab_result.hpp"
#include "foundation/buffer_pool.hpp"
#include "foundation/timer.hpp"

#include <cstddef>
#include <cstdint>

namespace ds {

class image_metrics {
public:
    // Values come from peers and recordings: width and height 1..16384, parts 1..255 and at most
    // the height, part below parts; sizes are worked out in 64 bits.
    static constexpr std::uint32_t max_side = 16384;
    static constexpr std::uint32_t max_parts = 255;

    image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts, std::uint32_t part);
    explicit image_metrics(const grab_result& g) : image_metrics(g.width, g.height, g.parts, g.part) {}

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t parts() const { return parts_; }
    std::uint32_t part() const { return part_; }

    std::uint64_t part_size() const { return part_size(part_); }
    std::uint64_t part_size(std::uint32_t part) const;
    std::uint64_t part_offset() const;
    std::uint64_t part_rows() const { return part_size() / row_bytes(); }
    std::uint64_t first_row() const { return part_offset() / row_bytes(); }
    std::uint64_t row_bytes() const { return std::uint64_t(width_) * 4; }
    std::uint64_t frame_bytes() const { return std::uint64_t(width_) * height_ * 4; }
    std::uint64_t part_cells() const { return part_size() / 4; }

private:
    std::uint32_t width_, height_, parts_, part_;
};

// The process-wide collector of one sweep's compressed parts (GUI thread only).
class multipart_collector {
public:
    static constexpr std::size_t default_size_limit = 20000;

    static multipart_collector& instance();

    // the limit is "max_mpp_size" of the settings, read when first needed
    void start(std::uint32_t part_count) { start(part_count, configured_size_limit()); }
    void start(std::uint32_t part_count, std::size_t size_limit);
    bool is_started() const { return started_; }
    static std::size_t configured_size_limit();
    void set_part_count(std::uint32_t part_count) { part_count_ = part_count; }
    void reset();
    void add_part(std::uint8_t index, const unsigned char* data, std::uint32_t size, std::uint8_t change_mask);
    void close_at(std::uint8_t index);
    bool is_complete();

    const unsigned char* data() const { return buffer().data(); }
    std::size_t size() const { return buffer().size(); }
    bool empty() const { return buffer().empty(); }

private:
    byte_buffer& buffer() const { return **buffer_; }
    void append_entry(std::uint32_t size, std::uint8_t change_mask);
    void fill_up_to(std::uint8_t index, std::uint8_t change_mask);

    std::unique_ptr<scoped_buffer> buffer_ = std::make_unique<scoped_buffer>();
    std::uint32_t part_count_ = 0;
    std::uint8_t last_index_ = 0;
    timer timer_{1000};
    bool complete_ = false;
    bool started_ = false;
    std::size_t size_limit_ = default_size_limit;
};

// One entry of a received multi-part image packet: the stripe it is for (counted on from the
// packet's first index byte, wrapping past 255 as the byte does) and its compressed bytes, none
// for a stripe that did not change.
struct mpp_part {
    std::uint8_t index = 0;
    const unsigned char* data = nullptr;
    std::uint32_t size = 0;
};

// Reads a received multi-part image packet (from the network or a recording) entry by entry;
// the bytes stay the caller's. A packet cut short throws one of the two "mpp uncompression out
// of range!" errors at the entry it cuts, and nothing is read after that.
class mpp_reader {
public:
    mpp_reader(const unsigned char* data, std::size_t size);

    // the next entry, false after the last
    bool next(mpp_part& part);
    // what the entry that was cut announced, its size field included (0 when even that was
    // cut): the bytes a count of received traffic has taken in with it
    std::uint64_t cut_entry_bytes() const { return cut_entry_bytes_; }

private:
    const unsigned char* at_;
    const unsigned char* end_;
    std::uint8_t index_ = 0;
    std::uint64_t cut_entry_bytes_ = 0;
};

} // namespace ds
