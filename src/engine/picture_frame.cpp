#include "engine/picture_frame.hpp"

#include "engine/color.hpp"
#include "engine/rect_encoding.hpp"
#include "foundation/exception.hpp"
#include "foundation/strings.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <new>

namespace ds {

namespace {

// what the threads' marker buffers keep between stripes, all together
std::atomic<std::size_t> markers_kept{0};

// A buffer per thread: the stripes of one picture may be applied side by side. It keeps its
// storage for the next stripe only while all of them together stay within a normal frame.
struct marker_buffer {
    std::vector<std::uint32_t> cells;
    std::size_t counted = 0; // the bytes of it in markers_kept

    ~marker_buffer() { markers_kept -= counted; }
    void settle() {
        std::size_t bytes = cells.capacity() * sizeof(std::uint32_t);
        if (bytes == counted) return;
        if (markers_kept.fetch_add(bytes - counted) + (bytes - counted) > normal_frame_bytes) {
            markers_kept -= bytes;
            std::vector<std::uint32_t>().swap(cells);
            bytes = 0;
        }
        counted = bytes;
    }
};

} // namespace

std::size_t picture_frame::marker_bytes_kept() { return markers_kept.load(); }

void picture_frame::check_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    const image_metrics checked(width, height, parts, 0); // throws for sizes no picture can have
    if (std::uint64_t(width) * height > max_pixels)
        throw ds::exception(L"picture_frame: a picture of " + std::to_wstring(width) + L" x " + std::to_wstring(height) +
                            L" pixels is larger than any screen it could show!");
}

void picture_frame::set_image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts) {
    check_metrics(width, height, parts);
    const std::size_t pixels = std::size_t(width) * height;
    // A picture that fits the vectors as they are needs no memory. A larger one: the old picture
    // goes first, so that a peer's rising sizes never make the frame hold two at once; when the
    // new one cannot be had, the frame is left empty.
    if (pixels > frame_.capacity() || pixels > known_.capacity()) {
        clear();
        try {
            frame_.assign(pixels, 0);
            known_.assign(pixels, 0x56565656u);
        } catch (const std::bad_alloc&) {
            clear();
            throw ds::exception(L"picture_frame: no memory for a picture of " + std::to_wstring(width) + L" x " +
                                std::to_wstring(height) + L" pixels: there is no picture until the next one.");
        }
    } else {
        frame_.assign(pixels, 0);
        known_.assign(pixels, 0x56565656u);
    }
    width_ = width;
    height_ = height;
    parts_ = parts;
}

void picture_frame::clear() {
    width_ = height_ = parts_ = 0;
    std::vector<std::uint32_t>().swap(frame_);
    std::vector<std::uint32_t>().swap(known_);
}

std::optional<image_metrics> picture_frame::metrics_of(std::uint8_t index) const {
    if (parts_ == 0 || index >= parts_) return std::nullopt;
    return image_metrics(width_, height_, parts_, index);
}

bool picture_frame::apply_part(std::uint8_t index, const unsigned char* encoded, std::size_t size,
                               std::wstring* decode_error) {
    const auto m = metrics_of(index);
    if (!m) return false;
    const std::size_t cells = static_cast<std::size_t>(m->part_cells());
    const std::size_t first = static_cast<std::size_t>(m->part_offset() / 4);
    thread_local marker_buffer buffer;
    std::vector<std::uint32_t>& markers = buffer.cells;
    markers.assign(cells, 0);
    rect_encoding decoder(width_, static_cast<std::uint32_t>(m->part_rows()));
    try {
        decoder.decode(encoded, encoded + size, markers.data());
    } catch (const ds::exception& e) {
        // an unknown form ends this stripe's decoding; what came before it is shown
        if (decode_error) *decode_error = e.message;
        else std::cerr << "picture_frame: a stripe with an unknown encoding was cut short\n";
    }
    color_unreduce({markers.data(), cells}, {frame_.data() + first, cells}, {known_.data() + first, cells});
    buffer.settle();
    return true;
}

std::optional<rect> picture_frame::reported_rows(std::uint8_t index, bool applied,
                                                 const std::wstring& decode_error) const {
    if (!applied) {
        std::cerr << unsigned(index) << " no stripe of the picture has this index\n";
        return std::nullopt;
    }
    if (!decode_error.empty()) {
        std::string line = std::to_string(index) + " ";
        append_narrow_lossy(line, decode_error);
        std::cerr << line << "\n";
    }
    const image_metrics m = *metrics_of(index);
    const auto first = static_cast<std::int32_t>(m.first_row());
    return rect(0, first, static_cast<std::int32_t>(width_), first + static_cast<std::int32_t>(m.part_rows()));
}

} // namespace ds
