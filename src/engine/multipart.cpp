/*
 * Works out where a stripe lies in a 32-bit frame, gathers a sweep's compressed stripes into one
 * packet, and takes such a packet apart again. The collector is begun with start, fed by add_part
 * in rising index order, optionally ended by close_at, polled with is_complete and emptied by
 * reset. A packet stores just its first index, so the collector writes empty entries for skipped
 * stripes, and the reader recovers each index by counting.
 */
#include "engine/multipart.hpp"

#include "foundation/config.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>


namespace ds {

namespace {
std::wstring format(const char* pattern, std::uint64_t a, std::uint64_t b) {
    return to_wide((boost::format(pattern) % a % b).str());
}
} // namespace

image_metrics::image_metrics(std::uint32_t width, std::uint32_t height, std::uint32_t parts, std::uint32_t part)
    : width_(width), height_(height), parts_(parts), part_(part) {
    if (width == 0 || height == 0 || width > max_side || height > max_side)
        throw ds::exception(format("image_metrics::image_metrics(): width and height must be 1..16384 (%1% x %2%)!",
                                   width, height));
    // Keeps height_ / parts_ at 1 or more, so each stripe has at least one row.
    if (height < parts)
        throw ds::exception(format("image_metrics::image_metrics(): parts must be <= height (%1% <= %2%)!", parts, height));
    // Also turns away parts == 0, since no part is below 0; the divisions by parts_ rely on this.
    if (part >= parts)
        throw ds::exception(format("image_metrics::image_metrics(): part must be < parts (%1% < %2%)!", part, parts));
    if (parts > max_parts)
        throw ds::exception(format("image_metrics::image_metrics(): parts must be <= 255 (%1% <= %2%)!", parts, max_parts));
}

std::uint64_t image_metrics::part_size(std::uint32_t part) const {
    if (part >= parts_) throw ds::exception(L"image_metrics::part_size() out of range!");
    std::uint64_t rows = height_ / parts_;
    // The last stripe takes the leftover rows: 1080 rows in 7 parts give 154 each, and 154 + 2 =
    // 156 for the last.
    if (part == parts_ - 1) rows += height_ % parts_;
    return rows * width_ * 4;
}

std::uint64_t image_metrics::part_offset() const {
    // every part before the last has the same size
    return std::uint64_t(part_) * (std::uint64_t(height_ / parts_) * width_ * 4);
}

multipart_collector& multipart_collector::instance() {
    static multipart_collector collector;
    return collector;
}

std::size_t multipart_collector::configured_size_limit() {
    // read once, when first needed: before main the settings' folder may not be known yet
    static const std::size_t max_mpp_size = [] {
        const std::int32_t limit = config::instance().get_max_mpp_size();
        return static_cast<std::size_t>(settings::max_mpp_size.bounded(limit));
    }();
    return max_mpp_size;
}

void multipart_collector::start(std::uint32_t part_count, std::size_t size_limit) {
    buffer_ = std::make_unique<scoped_buffer>();
    part_count_ = part_count;
    last_index_ = 0;
    timer_.restart(1000);
    complete_ = false;
    started_ = true;
    size_limit_ = size_limit;
}

// Part count and size limit stay as start set them. The old last_index_ does no harm, because
// add_part and close_at don't read it while the buffer is empty.
void multipart_collector::reset() {
    buffer().clear();
    timer_.restart(1000);
    complete_ = false;
}

void multipart_collector::append_entry(std::uint32_t size, std::uint8_t change_mask) {
    const unsigned char entry[5] = {static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                                    static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
                                    change_mask};
    buffer().insert(buffer().end(), entry, entry + 5);
}

// With last_index_ 2 and index 5, entries for 3 and 4 are added. An index not above last_index_
// adds none.
void multipart_collector::fill_up_to(std::uint8_t index, std::uint8_t change_mask) {
    for (unsigned i = last_index_ + 1u; i < index; ++i) append_entry(0, change_mask);
}

void multipart_collector::add_part(std::uint8_t index, const unsigned char* data, std::uint32_t size,
                                   std::uint8_t change_mask) {
    // The first part sets the packet's start index, so stripes before it get no entries, and the
    // timer runs from here.
    if (buffer().empty()) {
        timer_.restart(1000);
        buffer().push_back(index);
    } else {
        fill_up_to(index, change_mask);
    }
    append_entry(size, change_mask);
    if (size) buffer().insert(buffer().end(), data, data + size);
    last_index_ = index;
    // With a part count of 0 no index counts as the last.
    if (part_count_ && index == part_count_ - 1) complete_ = true;
}

// With 8 parts, last_index_ 4 and index 7, this adds empty entries for 5, 6 and 7. An empty packet
// stays empty.
void multipart_collector::close_at(std::uint8_t index) {
    if (buffer().empty() || index + 1u < part_count_) return;
    complete_ = true;
    fill_up_to(index, 0);
    append_entry(0, 0);
    last_index_ = index;
}

bool multipart_collector::is_complete() {
    if (buffer().empty()) return false;
    // Outgrowing the limit or the timer running out ends a packet before the sweep's last part.
    if (buffer().size() > size_limit_) return true;
    if (timer_.check_restart()) return true;
    return complete_;
}

mpp_reader::mpp_reader(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {
    if (at_ != end_) index_ = *at_++;
}

bool mpp_reader::next(mpp_part& part) {
    if (at_ == end_) return false;
    const unsigned char* p = at_;
    at_ = end_; // a cut entry ends the packet
    if (end_ - p < 4) throw ds::exception(L"mpp uncompression out of range! Not enough space for the next part size left!");
    const std::uint32_t size =
        std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    // the size, then the change mask, which readers skip
    p += std::min<std::ptrdiff_t>(5, end_ - p);
    // Compares lengths, so no pointer past the end is formed. A final empty entry may lack its
    // mask byte: p is then at end_ and size 0 passes.
    if (std::uint64_t(end_ - p) < size) {
        cut_entry_bytes_ = std::uint64_t(size) + 4;
        throw ds::exception(format("mpp uncompression out of range! Not enough space for the next part content left! "
                                   "Part content size excepted was: %1%, but there are only %2% bytes left!",
                                   size, std::uint64_t(end_ - p)));
    }
    part = mpp_part{index_, p, size};
    index_ = static_cast<std::uint8_t>(index_ + 1);
    at_ = p + size;
    return true;
}

} // namespace ds
