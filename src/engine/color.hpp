#pragma once
// Colour depths, the per-channel reduction table, and the change markers that the host
// computes for each grabbed stripe (color_reduce) and the guest applies (color_unreduce).
#include "protocol/color_depth.hpp"

#include <cstddef>
#include <cstdint>

namespace ds {

// Marker words: top byte a tag, low 24 bits a colour.
namespace marker {
constexpr std::uint32_t keep = 0;
constexpr std::uint32_t set = 0x01000000;          // + colour
constexpr std::uint32_t from_desktop = 0x02000000; // exactly
constexpr std::uint32_t set_desktop = 0x03000000;  // + colour
constexpr std::uint32_t not_shared = 0x00FFFFFF;   // mask word of a pixel that is not shared
} // namespace marker

// A run of 32-bit pixel words.
template <class T> struct pixel_span {
    T* data = nullptr;
    std::size_t size = 0;

    pixel_span() = default;
    pixel_span(T* d, std::size_t n) : data(d), size(n) {}
    // from a byte range: any remainder beyond whole words is dropped
    template <class B> static pixel_span from_bytes(B* bytes, std::size_t length) {
        return pixel_span(reinterpret_cast<T*>(bytes), length / 4);
    }
};
using pixels = pixel_span<std::uint32_t>;
using const_pixels = pixel_span<const std::uint32_t>;

color_depth::type int_to_color_depth(int bits);
int color_depth_to_int(color_depth::type depth);

void color_build_lookuptable(color_depth::type depth);
// the current table and the depth it was built for (none before the first build)
const std::uint8_t* color_lookuptable();
color_depth::type color_lookuptable_depth();

// Compares a grabbed stripe with the previous frame; returns true when nothing changed.
// `known_desktop` is read and written only when `share_desktop` is on.
bool color_reduce(pixels previous, const_pixels grabbed, pixels markers, const_pixels mask, pixels known_desktop,
                  std::size_t width, color_depth::type depth, bool force_changed, bool share_desktop,
                  bool check_only, std::uint8_t& change_mask);
// The columns of a stripe in which some pixel counted as changed: [first, end), empty when none did.
struct column_span {
    std::size_t first = 0, end = 0;
    bool empty() const { return first >= end; }
};
// the same, telling the columns the changes lie in
bool color_reduce(pixels previous, const_pixels grabbed, pixels markers, const_pixels mask, pixels known_desktop,
                  std::size_t width, color_depth::type depth, bool force_changed, bool share_desktop,
                  bool check_only, std::uint8_t& change_mask, column_span& changed_columns);

void color_unreduce(const_pixels markers, pixels frame, pixels known_desktop);

// The vector implementations of color_reduce, widest last. The widest one the processor has is
// chosen once; tests and benches may pin another to compare them (not thread-safe).
enum class color_path { sse2, ssse3, avx2, avx512 };
bool color_path_available(color_path path);
void color_pin_path(color_path path); // throws ds::exception when the processor lacks it
void color_unpin_path();

} // namespace ds
