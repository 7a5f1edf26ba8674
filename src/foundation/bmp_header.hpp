#pragma once
// The headers of a BMP file, checked before any pixel is touched: the broker's session logo is
// outside input, and GDI reads the info header, the colour table and the rows wherever the
// headers point.
#include <cstddef>
#include <cstdint>

namespace ds {

constexpr std::int32_t max_bmp_dimension = 16384;
constexpr std::size_t bmp_file_header_size = 14;

struct bmp_layout {
    std::int32_t width = 0;
    std::int32_t height = 0; // as stored: negative for rows top-down
    std::uint32_t rows = 0;  // |height|
    std::uint16_t bit_count = 0;
    std::uint32_t compression = 0;
    std::uint32_t info_size = 0; // bytes from offset 14: info header, colour masks, colour table
    std::uint32_t pixel_offset = 0;
    std::uint32_t stride = 0; // bytes per row, rows padded to 4 bytes
    std::uint64_t pixel_bytes = 0;
};

// Throws ds::exception, in this order: "bitmap is empty!", "bitmap::bitmap(data): size too small!",
// "Invalid bitmap header!", "Bitmap data too long!", then the checks of the info header, the
// colour table and the pixel rows against the data's real size.
bmp_layout check_bmp(const std::uint8_t* data, std::size_t size);

} // namespace ds
