#include "engine/color.hpp"

#include "foundation/exception.hpp"

#include <cstring>
#include <vector>

namespace ds {

namespace {

struct level {
    std::uint8_t last; // inclusive upper end of the input range
    std::uint8_t value;
};

const level depth0[] = {{85, 0}, {170, 127}, {255, 255}};
const level depth1[] = {{25, 0}, {76, 49}, {127, 99}, {178, 156}, {229, 206}, {255, 255}};
const level depth2[] = {{8, 0},     {25, 16},   {42, 33},   {59, 49},   {76, 66},   {93, 82},
                        {109, 99},  {127, 115}, {144, 132}, {161, 156}, {178, 173}, {195, 189},
                        {212, 206}, {229, 222}, {246, 239}, {255, 255}};
const level depth3[] = {{4, 0},     {12, 8},    {20, 16},   {29, 24},   {37, 33},   {45, 41},   {53, 49},
                        {62, 57},   {70, 66},   {78, 74},   {86, 82},   {95, 90},   {103, 99},  {111, 107},
                        {119, 115}, {128, 123}, {136, 132}, {144, 140}, {152, 148}, {161, 156}, {169, 165},
                        {177, 173}, {185, 181}, {194, 189}, {202, 198}, {210, 206}, {218, 214}, {227, 222},
                        {235, 231}, {243, 239}, {251, 247}, {255, 255}};

struct lookup {
    color_depth::type depth = color_depth::none;
    std::uint8_t table[256] = {};
    // the table shifted into each channel's place, so a pixel costs three loads and two ors
    std::uint32_t red[256] = {}, green[256] = {}, blue[256] = {};
};

lookup& the_lookup() {
    static lookup instance;
    return instance;
}

template <std::size_t N> void fill(std::uint8_t* table, const level (&levels)[N]) {
    unsigned v = 0;
    for (const level& l : levels)
        for (; v <= l.last; ++v) table[v] = l.value;
}

} // namespace

color_depth::type int_to_color_depth(int bits) {
    switch (bits) {
    case 4: return color_depth::bits_4;
    case 8: return color_depth::bits_8;
    case 12: return color_depth::bits_12;
    case 16: return color_depth::bits_16;
    case 24: return color_depth::bits_24;
    default: throw ds::exception(L"int_to_color_depth: invalid bit depth!");
    }
}

int color_depth_to_int(color_depth::type depth) {
    static const int bits[] = {4, 8, 12, 16, 24};
    const auto d = static_cast<std::int32_t>(depth);
    if (d < 0 || d >= 5) throw ds::exception(L"color_depth_to_int: depth out of range!");
    return bits[d];
}

void color_build_lookuptable(color_depth::type depth) {
    lookup& l = the_lookup();
    const auto d = static_cast<std::int32_t>(depth);
    if (d < 0 || d > 4) throw ds::exception(L"color_build_lookuptable(): Invalid bitdepth!");
    if (l.depth == depth) return;
    switch (d) {
    case 0: fill(l.table, depth0); break;
    case 1: fill(l.table, depth1); break;
    case 2: fill(l.table, depth2); break;
    case 3: fill(l.table, depth3); break;
    default:
        for (unsigned v = 0; v < 256; ++v) l.table[v] = static_cast<std::uint8_t>(v);
    }
    for (unsigned v = 0; v < 256; ++v) {
        l.blue[v] = l.table[v];
        l.green[v] = std::uint32_t(l.table[v]) << 8;
        l.red[v] = std::uint32_t(l.table[v]) << 16;
    }
    l.depth = depth;
}

const std::uint8_t* color_lookuptable() { return the_lookup().table; }
color_depth::type color_lookuptable_depth() { return the_lookup().depth; }

namespace {

constexpr std::size_t block = 8;

struct reduce_identity {
    std::uint32_t operator()(std::uint32_t n) const { return n & 0x00FFFFFFu; }
};

struct reduce_table {
    const lookup& l;
    std::uint32_t operator()(std::uint32_t n) const {
        return l.red[(n >> 16) & 0xFF] | l.green[(n >> 8) & 0xFF] | l.blue[n & 0xFF];
    }
};

template <class Reduce>
bool reduce_pass(std::uint32_t* prev, const std::uint32_t* grabbed, std::uint32_t* markers,
                 const std::uint32_t* mask, std::uint32_t* known, std::size_t count, std::size_t width,
                 bool share_desktop, bool check_only, std::uint8_t* column_marks, Reduce reduce) {
    bool changed = false;
    std::size_t column = 0;
    std::size_t i = 0;
    while (i < count) {
        // Fast path: a block of shared pixels that all equal the previous frame.
        if (count - i >= block) {
            std::uint32_t diff = 0, unshared = 0;
            for (std::size_t j = 0; j < block; ++j) {
                diff |= reduce(grabbed[i + j]) ^ prev[i + j];
                unshared |= static_cast<std::uint32_t>(mask[i + j] == marker::not_shared);
            }
            if ((diff | unshared) == 0) {
                if (!check_only) std::memset(markers + i, 0, block * sizeof(std::uint32_t));
                i += block;
                column += block;
                while (column >= width) column -= width;
                continue;
            }
        }
        const std::size_t end = count - i >= block ? i + block : count;
        for (; i < end; ++i) {
            const std::uint32_t r = reduce(grabbed[i]);
            std::uint32_t m;
            bool pixel_changed = false;
            if (mask[i] != marker::not_shared) {
                if (r == prev[i]) {
                    m = marker::keep;
                } else {
                    m = r | marker::set;
                    if (!check_only) prev[i] = r;
                    pixel_changed = true;
                }
            } else if (!share_desktop) {
                m = marker::set;
                if (prev[i] != 0) {
                    pixel_changed = true;
                    if (!check_only) prev[i] = 0;
                }
            } else if (r == known[i]) {
                m = marker::from_desktop;
                if (prev[i] != known[i]) {
                    pixel_changed = true;
                    if (!check_only) prev[i] = r;
                }
            } else {
                m = r | marker::set_desktop;
                if (!check_only) known[i] = prev[i] = r;
                pixel_changed = true;
            }
            if (!check_only) markers[i] = m;
            if (pixel_changed) {
                column_marks[column] = 1;
                changed = true;
            }
            if (++column == width) column = 0;
        }
    }
    return changed;
}

} // namespace

bool color_reduce(pixels previous, const_pixels grabbed, pixels markers, const_pixels mask, pixels known_desktop,
                  std::size_t width, color_depth::type depth, bool force_changed, bool share_desktop,
                  bool check_only, std::uint8_t& change_mask) {
    const std::size_t count = previous.size;
    if (grabbed.size != count || markers.size != count || mask.size != count ||
        (share_desktop && known_desktop.size != count) || width == 0)
        throw ds::exception(L"color_reduce(): Invalid parameter ranges!");
    color_build_lookuptable(depth);

    std::vector<std::uint8_t> column_marks(width + 1, 0);
    const lookup& l = the_lookup();
    const bool changed =
        depth == color_depth::bits_24
            ? reduce_pass(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data, count, width,
                          share_desktop, check_only, column_marks.data(), reduce_identity{})
            : reduce_pass(previous.data, grabbed.data, markers.data, mask.data, known_desktop.data, count, width,
                          share_desktop, check_only, column_marks.data(), reduce_table{l});

    const std::size_t quarter = width >= 4 ? width / 4 : width;
    const int quarters = width >= 4 ? 4 : 1;
    std::uint8_t result = 0;
    for (int k = 0; k < quarters; ++k)
        for (std::size_t c = k * quarter; c < (k + 1) * quarter; ++c)
            if (column_marks[c]) {
                result |= static_cast<std::uint8_t>(1u << k);
                break;
            }
    change_mask = result;
    return !changed && !force_changed;
}

void color_unreduce(const_pixels markers, pixels frame, pixels known_desktop) {
    if (frame.size != markers.size) throw ds::exception(L"color_unreduce(): out range does not match in range!");
    if (known_desktop.size != frame.size)
        throw ds::exception(L"color_unreduce(): out range does not match known desktop range!");
    for (std::size_t i = 0; i < markers.size; ++i) {
        const std::uint32_t d = markers.data[i];
        if (d == marker::keep) continue;
        if (d == marker::from_desktop) {
            frame.data[i] = known_desktop.data[i];
        } else if ((d >> 24) == 0x03) {
            frame.data[i] = d;
            known_desktop.data[i] = d;
        } else {
            frame.data[i] = d;
        }
    }
}

} // namespace ds
