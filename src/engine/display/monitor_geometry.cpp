/*
 * Relates the rows of the picture to the rows of a smaller window by integer division, using
 * nothing but the arguments. Stripes are cut from the picture's height and from the client height
 * in the same way, and source_rows goes back from a painted band to picture rows. The window's
 * stripes leave out the remainder of the division, so they fill the client area only when its
 * height is a multiple of the part count.
 */
#include "engine/display/monitor_geometry.hpp"

#include <algorithm>

namespace ds::monitor_geometry {

rect window_rect(std::uint32_t width, std::uint32_t height) {
    const auto w = static_cast<std::int32_t>(width / 4), h = static_cast<std::int32_t>(height / 4);
    // For a picture 1920 wide, w is 480 and x is 1410, so the right edge lies at 1890.
    const std::int32_t x = static_cast<std::int32_t>(width) - w - 30;
    return rect(x, 30, x + w, 30 + h);
}

rows stripe_rows(std::uint32_t part, std::uint32_t height, std::uint32_t parts) {
    if (parts == 0 || part >= parts) return {};
    const std::uint32_t each = height / parts;
    rows r{part * each, each};
    // With 1085 rows in 10 parts each stripe has 108 rows, and the last one, from row 972, has
    // 113.
    if (part == parts - 1) r.count += height % parts;
    return r;
}

rect stripe_client_rect(std::uint32_t part, const rect& client, std::uint32_t parts) {
    if (parts == 0 || client.height() <= 0) return rect();
    const std::int32_t each = client.height() / static_cast<std::int32_t>(parts);
    const auto p = static_cast<std::int32_t>(part);
    return rect(0, p * each, client.width(), (p + 1) * each);
}

std::int32_t height_excess(std::int32_t client_height, std::uint32_t parts) {
    if (parts == 0 || client_height <= 0) return 0;
    // Capped before the cast, because a part count above 0x7FFFFFFF would turn negative.
    const auto p = static_cast<std::int32_t>(std::min<std::uint32_t>(parts, 0x7FFFFFFF));
    if (client_height < p) return 0;
    return client_height % p;
}

rows source_rows(const rect& paint, const rect& client, std::uint32_t height, std::uint32_t parts) {
    const std::int64_t ch = client.height();
    if (ch <= 0 || paint.bottom <= paint.top) return {};
    if (parts != 0) {
        const std::int64_t each = ch / parts;
        // exactly one stripe of the window: exactly that stripe of the picture
        if (each > 0 && paint.height() == each && paint.left <= 0 && paint.right >= client.width() && paint.top % each == 0 &&
            paint.top / each < parts) {
            const auto r = stripe_rows(static_cast<std::uint32_t>(paint.top / each), height, parts);
            return {r.first, height / parts};
        }
    }
    const std::int64_t top = std::clamp<std::int64_t>(paint.top, 0, ch), bottom = std::clamp<std::int64_t>(paint.bottom, 0, ch);
    // Multiplied before dividing, in 64 bits, to keep precision: with a client height of 270 and
    // 1080 picture rows, the band 10 to 20 gives rows 40 to 80. Bands that share an edge round it
    // alike, so their rows meet without a gap.
    const auto first = static_cast<std::uint32_t>(top * height / ch);
    const auto last = static_cast<std::uint32_t>(bottom * height / ch);
    return {first, last - first};
}

} // namespace ds::monitor_geometry
