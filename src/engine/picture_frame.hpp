#pragma once
// The guest's copy of the host's picture: a frame of 32-bit pixels and the known desktop, rebuilt
// stripe by stripe from decoded parts. Shared by every display; outside input never writes
// beyond the frame.
#include "engine/multipart.hpp"
#include "foundation/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ds {

// A stripe of the frame that a received part changed: the part, its rows (the frame's whole
// width, image coordinates) and the size of its rect encoding.
struct changed_stripe {
    std::uint8_t index;
    rect rows;
    std::size_t encoded_size;
};

class picture_frame {
public:
    // The largest picture a guest keeps (three 4K screens side by side fit): a peer's full image
    // beyond it would have the guest allocate gigabytes.
    static constexpr std::uint64_t max_pixels = 8192ull * 4096;

    // a new picture: the frame black, the known desktop filled with 0x56 bytes; a ds::exception
    // for a size no picture has or one beyond max_pixels (the frame then is as it was), or for
    // one the system refuses the memory for (the frame then is empty, as after clear())
    void set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    // no picture: no size, no parts, no memory held
    void clear();
    // the same checks, without touching the frame
    static void check_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts);
    // Applies one part's rect-encoded markers; false (nothing changed) for an index beyond the
    // parts or before any metrics. Rows [first, first + rows) of the frame are what changed.
    // A stripe cut short by an unknown form is applied as far as it was read; its error text goes
    // to `decode_error` when given, else to the error console.
    // Parts of distinct indexes touch distinct rows, so they may be applied side by side.
    bool apply_part(std::uint8_t index, const unsigned char* encoded, std::size_t size,
                    std::wstring* decode_error = nullptr);
    // The rows of a part apply_part answered `applied` for (nothing when it was not), with what
    // went wrong on the error console, the index first: its decode_error, or that the picture
    // has no stripe of that index.
    std::optional<rect> reported_rows(std::uint8_t index, bool applied, const std::wstring& decode_error) const;
    // what the threads' marker buffers keep between stripes, all together (at most a normal frame)
    static std::size_t marker_bytes_kept();
    // the rows of the frame a part covers
    std::optional<image_metrics> metrics_of(std::uint8_t index) const;

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t parts() const { return parts_; }
    const std::vector<std::uint32_t>& pixels() const { return frame_; }
    std::vector<std::uint32_t>& pixels() { return frame_; }

private:
    std::uint32_t width_ = 0, height_ = 0, parts_ = 0;
    std::vector<std::uint32_t> frame_, known_;
};

} // namespace ds
