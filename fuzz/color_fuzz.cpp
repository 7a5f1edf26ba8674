// The host's reduction of a grabbed stripe against its previous frame and known desktop, then
// the guest's replay of the markers on copies of both: the guest ends with the host's frame.
// Depth, width and flags come from the input; each pixel is four bytes of colour and a byte that
// says how its previous-frame, known-desktop and mask words relate to it, so that kept, changed,
// hidden and desktop pixels all occur. Inconsistent sizes, widths and depths throw ds::exception.
// Every vector path the processor has gives the same result as the one chosen by default.
#include "engine/color.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

std::uint32_t reduced(const std::uint8_t* table, std::uint32_t c) {
    return std::uint32_t(table[(c >> 16) & 0xFF]) << 16 | std::uint32_t(table[(c >> 8) & 0xFF]) << 8 | table[c & 0xFF];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || size > 5 * 8192 + 4) return 0;
    const int depth_number = data[0] % 8;
    const std::size_t width = data[1] | data[2] << 8;
    const std::uint8_t flags = data[3];
    const bool force_changed = flags & 1, share_desktop = flags & 2, check_only = flags & 4;
    const bool short_buffer = flags & 8; // one of the buffers a word short
    const int which_short = (flags >> 4) % 5;
    data += 4, size -= 4;

    const auto depth = static_cast<ds::color_depth::type>(depth_number);
    const bool valid_depth = depth_number <= 4;
    std::uint8_t identity[256];
    for (int v = 0; v < 256; ++v) identity[v] = static_cast<std::uint8_t>(v);
    const std::uint8_t* table = identity;
    if (valid_depth) {
        ds::color_build_lookuptable(depth);
        table = ds::color_lookuptable();
    }

    const std::size_t n = size / 5;
    std::vector<std::uint32_t> grabbed(n), prev(n), known(n), mask(n), markers(n, 0xA5A5A5A5);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&grabbed[i], data + 5 * i, 4);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t c = data[5 * i + 4];
        const std::uint32_t r = reduced(table, grabbed[i]), other = grabbed[(i + 1) % n];
        const std::uint32_t prev_choice[4] = {r, other, 0, r ^ 1};
        prev[i] = prev_choice[c & 3];
        const std::uint32_t known_choice[4] = {r, prev[i], 0, other};
        known[i] = known_choice[(c >> 2) & 3];
        const std::uint32_t mask_choice[4] = {0, ds::marker::not_shared, 0x01FFFFFF, ds::marker::not_shared};
        mask[i] = mask_choice[(c >> 4) & 3];
    }
    const std::vector<std::uint32_t> prev0 = prev, known0 = known, markers0 = markers;

    std::size_t sizes[5] = {n, n, n, n, n}; // previous, grabbed, markers, mask, known
    if (short_buffer && n) --sizes[which_short];
    const bool mismatch = sizes[0] != n || sizes[1] != n || sizes[2] != n || sizes[3] != n ||
                          (share_desktop && sizes[4] != n);
    std::uint8_t change_mask = 0xEE;
    bool unchanged;
    try {
        unchanged = ds::color_reduce({prev.data(), sizes[0]}, {grabbed.data(), sizes[1]}, {markers.data(), sizes[2]},
                                     {mask.data(), sizes[3]}, {known.data(), sizes[4]}, width, depth,
                                     force_changed, share_desktop, check_only, change_mask);
    } catch (const ds::exception&) {
        if (valid_depth && width && !mismatch) __builtin_trap();
        return 0;
    }
    if (!valid_depth || !width || mismatch) __builtin_trap();
    for (auto path : {ds::color_path::sse2, ds::color_path::ssse3, ds::color_path::avx2, ds::color_path::avx512}) {
        if (!ds::color_path_available(path)) continue;
        std::vector<std::uint32_t> p = prev0, k = known0, m = markers0;
        std::uint8_t cm = 0xEE;
        ds::color_pin_path(path);
        const bool u = ds::color_reduce({p.data(), n}, {grabbed.data(), n}, {m.data(), n}, {mask.data(), n},
                                        {k.data(), n}, width, depth, force_changed, share_desktop, check_only, cm);
        ds::color_unpin_path();
        if (u != unchanged || cm != change_mask || p != prev || k != known || m != markers) __builtin_trap();
    }
    if (change_mask > 15 || (change_mask && unchanged) || (unchanged && force_changed)) __builtin_trap();

    if (check_only) {
        if (prev != prev0 || known != known0 || markers != markers0) __builtin_trap();
        return 0;
    }
    if (unchanged != (!force_changed && prev == prev0 && known == known0)) __builtin_trap();

    std::vector<std::uint32_t> frame = prev0, guest_known = known0;
    ds::color_unreduce({markers.data(), n}, {frame.data(), n}, {guest_known.data(), n});
    for (std::size_t i = 0; i < n; ++i) {
        if (prev[i] > 0x00FFFFFF || (frame[i] & 0x00FFFFFF) != prev[i]) __builtin_trap();
        if (share_desktop && (guest_known[i] & 0x00FFFFFF) != (known[i] & 0x00FFFFFF)) __builtin_trap();
    }
    if (n) {
        try {
            ds::color_unreduce({markers.data(), n - 1}, {frame.data(), n}, {guest_known.data(), n});
            __builtin_trap();
        } catch (const ds::exception&) {
        }
    }
    return 0;
}
