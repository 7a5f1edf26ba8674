/*
 * Paints a dialog's background into the caller's pixel buffer, layer on layer. paint_kind chooses
 * the layers: kinds 10 to 12 have short paths of their own, the others start with the frame and
 * the gradients, and kinds 0 to 9 and 13 go on to the curved edge, the overlays and the light.
 * Some steps read back what is already painted, so changing their order changes the picture.
 * Drawing ends in pixel_canvas::set, which does the clipping.
 */
#include "gui/rules/picture_painting.hpp"

#include <cmath>

namespace ds::gui::Background {

namespace {

int channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Nothing is masked here: a channel outside 0 to 255 would spill into its neighbours.
std::uint32_t pack(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b);
}

// In C++ the remainder keeps the sign, so 256 is added and the remainder taken again: -10 gives
// 246.
int wrap_byte(long v) { return static_cast<int>(((v % 256) + 256) % 256); }

} // namespace

// Each channel saturates on its own, so strong percentages can shift the hue: at 250, 100 becomes
// 250 but 120 stops at 255.
std::uint32_t scale(std::uint32_t colour, int percent) {
    auto one = [percent](int c) {
        const long v = static_cast<long>(c) * percent / 100;
        return v >= 256 || v < 0 ? 255 : static_cast<int>(v);
    };
    return pack(one(channel(colour, 16)), one(channel(colour, 8)), one(channel(colour, 0)));
}

// Weights must not be negative, or a channel could leave the range pack() relies on. Two zero
// weights give the first colour instead of a division by zero.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, int wa, int wb) {
    const int sum = wa + wb;
    if (sum == 0) return a;
    auto one = [&](int shift) { return (wa * channel(a, shift) + wb * channel(b, shift)) / sum; };
    return pack(one(16), one(8), one(0));
}

std::uint32_t pixel_canvas::get(int x, int y) const {
    if (!inside(x, y)) return 0;
    return pixels_[static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x - 1)];
}

// The check lets the shapes pass coordinates beyond the edges. The mask keeps the top byte of a
// stored pixel 0.
void pixel_canvas::set(int x, int y, std::uint32_t colour) {
    if (!inside(x, y)) return;
    pixels_[static_cast<std::size_t>(y - 1) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x - 1)] =
        colour & 0xFFFFFF;
}

void pixel_canvas::horizontal_line(int x1, int y, int x2, std::uint32_t colour) {
    for (int x = x1; x <= x2; ++x) set(x, y, colour);
}

void pixel_canvas::vertical_line(int x, int y1, int y2, std::uint32_t colour) {
    for (int y = y1; y <= y2; ++y) set(x, y, colour);
}

// As y is not counted from y1, the end rows do not get c and d themselves. For the title bar, rows
// 7 to 30 from 150 to 50, row 7 gets 150 - 700 / 23 = 120 and row 30 gets 150 - 3000 / 23 = 20.
void pixel_canvas::vertical_gradient(int x1, int y1, int x2, int y2, std::uint32_t c, std::uint32_t d) {
    const long span = y2 - y1;
    for (int y = y1; y <= y2; ++y) {
        auto one = [&](int shift) {
            const long from = channel(c, shift), to = channel(d, shift);
            // a one-row gradient is its first colour
            return wrap_byte(span == 0 ? from : from - (static_cast<long>(y) * (from - to)) / span);
        };
        horizontal_line(x1, y, x2, pack(one(16), one(8), one(0)));
    }
}

// i and j start at 1, so the offset 0, 0 puts the image's first pixel at 1, 1. The image must hold
// width x height pixels, as the index is not checked.
void pixel_canvas::overlay(int x0, int y0, const overlay_image& image) {
    for (int j = 1; j <= image.height; ++j)
        for (int i = 1; i <= image.width; ++i) {
            const std::uint32_t p =
                image.pixels[static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(i - 1)] &
                0xFFFFFF;
            if (p != overlay_key) set(x0 + i, y0 + j, p);
        }
}

void pixel_canvas::frame() {
    const std::uint32_t m = blend(top_colour, bottom_colour, 3, 5);
    // The blend m is (22, 56, 47). Rings 1 to 4 get (55, 140, 117), ring 5 the brighter (66, 168,
    // 141) and ring 6 black.
    for (int r = 1; r <= 6; ++r) {
        const std::uint32_t c = r <= 4 ? scale(m, 250) : (r == 5 ? scale(m, 300) : 0);
        horizontal_line(r, r, width_ - r + 1, c);
        horizontal_line(r, height_ - r + 1, width_ - r + 1, c);
        vertical_line(r, r, height_ - r + 1, c);
        vertical_line(width_ - r + 1, r, height_ - r + 1, c);
    }
}

// The edge is the lower arc of a large circle whose radius, limit, grows with the square of the
// width. Pixels at or beyond the radius get the bottom colour. At width 418 the radius is 1254,
// and the fill starts at row s + 6 in column 1 but only at s + 23 in the middle. Only the left
// half is computed; write() mirrors it.
void pixel_canvas::header_edge(int s) {
    const double ratio = static_cast<double>(width_) / 418.0;
    const double d = 1254.0 * ratio * ratio;
    const int limit = static_cast<int>(d);
    long e = limit - 23;
    int n = 0;
    long h = 0;
    const int half = width_ / 2;
    auto write = [&](int x, int y, std::uint32_t c) {
        set(x, y, c);
        set(width_ - x + 1, y, c);
    };
    for (int y = s; y <= height_; ++y, ++e) {
        for (int x = 1; x <= half; ++x) {
            // Below row s + 24, h keeps its last value, taken in the middle column where e is
            // limit + 1, so those rows are filled across.
            if (y <= s + 24) {
                const double dx = static_cast<double>(x - half + 1);
                h = static_cast<long>(std::sqrt(dx * dx + static_cast<double>(e) * static_cast<double>(e)));
            }
            if (h >= limit) {
                // The border is not covered by the fill, only brightened.
                if (x <= border_width || x > width_ - border_width || y > height_ - border_width) {
                    write(x, y, scale(get(x, y), 115));
                } else {
                    write(x, y, bottom_colour);
                    // The length of the soft edge grows toward the middle, where the arc is flat:
                    // at width 418 from 2 pixels in column 1 to 32 in column 209.
                    n = static_cast<int>(2 + 60.0 * x / width_);
                }
            } else if (n > 0) {
                // a soft edge: the pixels from here on lean less and less toward the bottom colour
                while (n-- > 0 && x <= width_) {
                    write(x, y, blend(bottom_colour, get(x, y), n, 4));
                    ++x;
                }
            }
        }
    }
}

// The light falls off with the distance from a point 400 pixels left of and above the picture; 565
// is that point's distance to the corner. At 418 x 300 the diagonal is 1076 and g is 5, so the
// percentage runs from 271 at the top left to 99 at the bottom right.
void pixel_canvas::light() {
    const double diagonal = std::sqrt(static_cast<double>(width_ + 400) * (width_ + 400) +
                                      static_cast<double>(height_ + 400) * (height_ + 400));
    const int g = static_cast<int>((static_cast<int>(diagonal) - 565) * 0.01);
    // A diagonal below 665 gives 0, which must not reach the division below.
    if (g == 0) return;
    for (int y = 31; y <= height_ - border_width; ++y) // below the title bar
        for (int x = border_width + 1; x <= width_ - border_width; ++x) {
            const int distance = static_cast<int>(
                std::sqrt(static_cast<double>(y + 400) * (y + 400) + static_cast<double>(x + 400) * (x + 400)));
            const int percent = 280 - static_cast<int>(1.8 * (distance - 565) / g);
            set(x, y, scale(get(x, y), percent));
        }
}

void paint_kind(pixel_canvas& c, int kind, const overlay_source& overlays) {
    const int w = c.width(), h = c.height();
    if (kind == 10) {
        c.vertical_gradient(1, 1, w, h, top_colour, bottom_colour);
        const std::uint32_t edge = scale(blend(top_colour, bottom_colour, 3, 5), 250);
        for (int x = 1; x <= 4; ++x) c.vertical_line(x, 1, h, edge);
        for (int x = w - 3; x <= w; ++x) c.vertical_line(x, 1, h, edge);
        c.vertical_line(5, 1, h, 0);
        c.vertical_line(w - 4, 1, h, 0);
        c.overlay(0, 0, overlays(400));
        return;
    }
    // Kinds 11 and 12 paint the overlay alone, so pixels it does not write keep what the buffer
    // held.
    if (kind == 11) {
        c.overlay(0, 0, overlays(300));
        return;
    }
    if (kind == 12) {
        c.overlay(0, 0, overlays(380));
        return;
    }
    c.frame();
    c.vertical_gradient(7, 7, w - 6, h - 6, top_colour, bottom_colour);
    // Painted over the top 24 rows of the body, so it must come after the body's gradient.
    c.vertical_gradient(7, 7, w - 6, 30, 0x969696, 0x323232);
    c.horizontal_line(7, 31, w - 6, 0x323232);
    int edge_row = 0;
    switch (kind) {
    case 0: case 1: case 2: case 7: edge_row = 207; break;
    case 3: case 4: case 5: case 9: case 13: edge_row = 100; break;
    case 6: edge_row = 75; break;
    case 8: edge_row = 80; break;
    default: return; // 14 and above: nothing more
    }
    c.header_edge(edge_row);
    // The offset 6 puts the image's corner at 7, 7, just inside the frame. It comes before
    // light(), so its rows from 31 down are lit as well.
    c.overlay(6, 6, overlays(176));
    c.light();
    // These overlays come after light() and so keep their own colours.
    if (kind == 0) c.overlay(9, 35, overlays(175));
    if (kind == 3 || kind == 4) c.overlay(30, 70, overlays(146));
    if (kind == 13) c.overlay(25, 45, overlays(146));
}

} // namespace ds::gui::Background
