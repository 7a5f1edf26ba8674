#pragma once
// The dialog background as pixels: the frame of rings, the body and title-bar gradients, the
// wave-shaped header edge, the diagonal light and the overlay bitmaps, painted by dialog kind
// into a buffer of 0x00RRGGBB values (the order of a 32-bit DIB). Coordinates are 1-based
// (column x, row y), row 1 at the top; writes outside the picture are dropped.
#include <cstdint>
#include <functional>
#include <vector>

namespace ds::gui::Background {

// RGB(35, 58, 53) and RGB(15, 55, 44)
constexpr std::uint32_t top_colour = 0x233A35;
constexpr std::uint32_t bottom_colour = 0x0F372C;
// RGB(247, 124, 239): overlay pixels of this colour are not written
constexpr std::uint32_t overlay_key = 0xF77CEF;
constexpr int border_width = 6;
constexpr int title_bar_height = 24;

// COLORREF (0x00BBGGRR) and pixel (0x00RRGGBB) differ in the order of red and blue
constexpr std::uint32_t swap_red_blue(std::uint32_t c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// channel x percent / 100, truncated; 256 or more (or below zero) gives 255
std::uint32_t scale(std::uint32_t colour, int percent);
// (wa x a + wb x b) / (wa + wb) per channel, truncated
std::uint32_t blend(std::uint32_t a, std::uint32_t b, int wa, int wb);

// An overlay bitmap's pixels, 0x00RRGGBB, rows top-down.
struct overlay_image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
// The overlay bitmap of a resource id; throws when it cannot be had.
using overlay_source = std::function<overlay_image(int id)>;

class pixel_canvas {
public:
    // Paints over `pixels` (width x height values, top-down), which the caller owns.
    pixel_canvas(std::uint32_t* pixels, int width, int height) : pixels_(pixels), width_(width), height_(height) {}
    int width() const { return width_; }
    int height() const { return height_; }
    bool inside(int x, int y) const { return x >= 1 && y >= 1 && x <= width_ && y <= height_; }
    std::uint32_t get(int x, int y) const; // 0 outside
    void set(int x, int y, std::uint32_t colour);

    void horizontal_line(int x1, int y, int x2, std::uint32_t colour);
    void vertical_line(int x, int y1, int y2, std::uint32_t colour);
    // row y gets (c - (y x (c - d)) / (y2 - y1)) mod 256 per channel: y itself, not y - y1
    void vertical_gradient(int x1, int y1, int x2, int y2, std::uint32_t c, std::uint32_t d);
    void overlay(int x0, int y0, const overlay_image& image);
    void frame();
    void header_edge(int start_row);
    void light();

private:
    std::uint32_t* pixels_;
    int width_;
    int height_;
};

// The whole background of a dialog kind (the overlays it names come from `overlays`).
void paint_kind(pixel_canvas& canvas, int kind, const overlay_source& overlays);

} // namespace ds::gui::Background
