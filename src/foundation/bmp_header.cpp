/*
 * Reads a BMP's headers field by field from raw bytes and works out where the colour table and the
 * pixel rows lie. Each check makes the next read or calculation possible, so their order matters:
 * first the minimum size, then the info header's size, the dimensions, the pixel format, the
 * colour table and last the rows. A layout is returned only when all of them pass.
 */
#include "foundation/bmp_header.hpp"

#include "foundation/exception.hpp"

namespace ds {

namespace {

std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Little-endian, independent of alignment; each byte is widened before the shift, since a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t u32_at(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t i32_at(const std::uint8_t* p) { return static_cast<std::int32_t>(u32_at(p)); }

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;

bool known_info_header(std::uint32_t size) {
    // BITMAPINFOHEADER, its two extensions with masks, BITMAPV4HEADER, BITMAPV5HEADER
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

} // namespace

bmp_layout check_bmp(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || !data) throw ds::exception(L"bitmap is empty!");
    // 54 bytes are the file header (14) and the smallest accepted info header (40), which covers
    // every fixed field read below.
    if (size <= 53) throw ds::exception(L"bitmap::bitmap(data): size too small!");
    if (u16_at(data) != 0x4D42 || u16_at(data + 6) != 0 || u16_at(data + 8) != 0)
        throw ds::exception(L"Invalid bitmap header!");
    if (size < u32_at(data + 2)) throw ds::exception(L"Bitmap data too long!");

    const std::uint8_t* info = data + bmp_file_header_size;
    const std::uint32_t header_size = u32_at(info);
    // The size is known to be at most 124 when the sum is formed, so the sum cannot wrap.
    if (!known_info_header(header_size) || bmp_file_header_size + header_size > size)
        throw ds::exception(L"bitmap::bitmap(data): unsupported info header!");

    bmp_layout l;
    l.width = i32_at(info + 4);
    l.height = i32_at(info + 8);
    const std::uint16_t planes = u16_at(info + 12);
    // The lower bound on height also keeps out the smallest 32-bit value, which could not be
    // negated for rows.
    if (l.width < 1 || l.width > max_bmp_dimension || l.height == 0 || l.height > max_bmp_dimension ||
        l.height < -max_bmp_dimension || planes != 1)
        throw ds::exception(L"bitmap::bitmap(data): invalid dimensions!");
    l.rows = static_cast<std::uint32_t>(l.height < 0 ? -l.height : l.height);

    l.bit_count = u16_at(info + 14);
    l.compression = u32_at(info + 16);
    const bool depth_ok = l.bit_count == 1 || l.bit_count == 4 || l.bit_count == 8 || l.bit_count == 16 ||
                          l.bit_count == 24 || l.bit_count == 32;
    const bool compression_ok =
        l.compression == bi_rgb || (l.compression == bi_bitfields && (l.bit_count == 16 || l.bit_count == 32));
    if (!depth_ok || !compression_ok) throw ds::exception(L"bitmap::bitmap(data): unsupported pixel format!");

    // GDI reads the masks after a plain info header, and as many colours as the header says
    // (all of the depth's colours when it says 0)
    const std::uint32_t masks = l.compression == bi_bitfields && header_size == 40 ? 12 : 0;
    const std::uint32_t used = u32_at(info + 32);
    const std::uint32_t palette_limit = l.bit_count <= 8 ? 1u << l.bit_count : 256;
    if (used > palette_limit) throw ds::exception(L"bitmap::bitmap(data): colour table out of range!");
    const std::uint32_t colours = used != 0 ? used : l.bit_count <= 8 ? palette_limit : 0;
    // At most 124 + 12 + 4 * 256 bytes. An 8-bit image with a 40-byte header and used = 0 needs 40
    // + 1024 = 1064, so its pixels start at 1078 or later.
    l.info_size = header_size + masks + 4 * colours;
    l.pixel_offset = u32_at(data + 10);
    if (bmp_file_header_size + l.info_size > size || l.pixel_offset < bmp_file_header_size + l.info_size)
        throw ds::exception(L"bitmap::bitmap(data): colour table out of range!");

    // all in 64 bits: the factors are bounded above, so nothing here can wrap
    const std::uint64_t row_bits = static_cast<std::uint64_t>(l.width) * l.bit_count;
    // Rounds up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 units,
    // 12 bytes.
    l.stride = static_cast<std::uint32_t>((row_bits + 31) / 32 * 4);
    l.pixel_bytes = static_cast<std::uint64_t>(l.stride) * l.rows;
    if (static_cast<std::uint64_t>(l.pixel_offset) + l.pixel_bytes > static_cast<std::uint64_t>(size))
        throw ds::exception(L"bitmap::bitmap(data): pixel data out of range!");
    return l;
}

} // namespace ds
