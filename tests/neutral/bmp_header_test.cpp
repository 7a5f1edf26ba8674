// The checks of a BMP file's headers, in their order, and the layouts they accept.
#include "foundation/bmp_header.hpp"
#include "foundation/exception.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Stores the low 16 bits of `v` with the low byte first, the order a BMP file uses; the casts drop
// anything higher. Nothing checks the range, so `at + 1` must lie inside the vector.
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Low half first, then the high half: 0x12345678 lands as 78 56 34 12.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

// A file of the given format whose rows follow the colour table directly; `size` is the total.
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t colours = 0,
                              std::uint32_t compression = 0) {
    // Up to 8 bits, a colour count of 0 means a full palette of `1 << bits` entries; above that it
    // means no table. Entries take four bytes and compression 3 adds 12 bytes of masks, so 16
    // colours at 8 bits give 64 bytes.
    const std::uint32_t table = (bits <= 8 ? (colours ? colours : 1u << bits) : colours) * 4 + (compression == 3 ? 12 : 0);
    const std::uint32_t offset = 54 + table;
    // Rows are padded to whole 32-bit words: 5 pixels of 8 bits are 40 bits, (40 + 31) / 32 is 2
    // words, so 8 bytes.
    const std::uint32_t stride = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    // A negative height marks top-down rows: -4 counts as four rows here, while the field at 22
    // keeps the sign.
    const std::uint32_t rows = static_cast<std::uint32_t>(height < 0 ? -height : height);
    std::vector<std::uint8_t> b(offset + stride * rows, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, bits);
    put32(b, 30, compression);
    put32(b, 46, colours);
    return b;
}

// Gives the message of the refusal, or an empty string when the headers are accepted. `size` is
// separate from the vector so that a test can announce fewer bytes than it holds.
std::wstring failure(const std::vector<std::uint8_t>& b, std::size_t size) {
    try {
        ds::check_bmp(b.data(), size);
        return L"";
    } catch (const ds::exception& e) {
        return e.message;
    }
}
std::wstring failure(const std::vector<std::uint8_t>& b) { return failure(b, b.size()); }

TEST(BmpHeader, FirstChecksInOrder) {
    std::vector<std::uint8_t> header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    put32(header, 2, 54);
    put32(header, 14, 40);

    EXPECT_EQ(failure(header, 0), L"bitmap is empty!");
    EXPECT_EQ(failure(header, 53), L"bitmap::bitmap(data): size too small!");
    // 54 bytes with a correct header pass the first four checks; having no pixels, it stops later
    EXPECT_EQ(failure(header), L"bitmap::bitmap(data): invalid dimensions!");

    auto bn = header;
    bn[1] = 'N';
    EXPECT_EQ(failure(bn), L"Invalid bitmap header!");
    auto reserved = header;
    reserved[8] = 1;
    EXPECT_EQ(failure(reserved), L"Invalid bitmap header!");
    auto too_long = header;
    // Claims one byte more than the 54 that are passed.
    put32(too_long, 2, 55);
    EXPECT_EQ(failure(too_long), L"Bitmap data too long!");
}

TEST(BmpHeader, AcceptedLayouts) {
    struct row {
        std::vector<std::uint8_t> file;
        std::uint32_t stride, rows, info_size;
    };
    // `info_size` counts the 40-byte header together with the palette or masks behind it, so a
    // two-colour file has 48.
    const row rows[] = {
        {bmp(1, 1, 32), 4, 1, 40},
        {bmp(3, 2, 24), 12, 2, 40},
        {bmp(5, -4, 8), 8, 4, 40 + 256 * 4},     // top-down, full palette
        {bmp(5, 3, 8, 16), 8, 3, 40 + 16 * 4},   // a short palette
        {bmp(33, 1, 1), 8, 1, 40 + 2 * 4},
        {bmp(3, 1, 4), 4, 1, 40 + 16 * 4},
        {bmp(3, 2, 16, 0, 3), 8, 2, 40 + 12},    // masks after the header
        {bmp(ds::max_bmp_dimension, 1, 1), 2048, 1, 48},
    };
    for (const row& r : rows) {
        const ds::bmp_layout l = ds::check_bmp(r.file.data(), r.file.size());
        EXPECT_EQ(l.stride, r.stride);
        EXPECT_EQ(l.rows, r.rows);
        EXPECT_EQ(l.info_size, r.info_size);
        // `bmp` puts nothing behind the last row, so offset plus pixel bytes must end exactly at
        // the end of the file.
        EXPECT_EQ(l.pixel_offset + l.pixel_bytes, r.file.size());
    }
}

// The base is a 2 x 2 bitmap of 24 bits: rows start at 54 and take 8 bytes, which makes 70 in
// total. Three such rows, or two of 12 bytes for width 3, would end at 78 and are refused. An
// offset of 0xFFFFFFF0 plus 16 bytes of pixels would wrap to 0 in 32 bits, and must be refused all
// the same.
TEST(BmpHeader, RefusedHeaders) {
    using edit = std::function<void(std::vector<std::uint8_t>&)>;
    const std::wstring header = L"bitmap::bitmap(data): unsupported info header!";
    const std::wstring dims = L"bitmap::bitmap(data): invalid dimensions!";
    const std::wstring format = L"bitmap::bitmap(data): unsupported pixel format!";
    const std::wstring table = L"bitmap::bitmap(data): colour table out of range!";
    const std::wstring pixels = L"bitmap::bitmap(data): pixel data out of range!";
    // The last case clears the size field too: a claim of 70 bytes against the 69 left would be
    // refused earlier, as too long.
    const struct {
        edit change;
        std::wstring message;
    } cases[] = {
        {[](auto& b) { put32(b, 14, 12); }, header},   // the old core header has other fields
        {[](auto& b) { put32(b, 14, 41); }, header},
        {[](auto& b) { put32(b, 14, 124); }, header}, // larger than the data
        {[](auto& b) { put32(b, 18, 0); }, dims},
        {[](auto& b) { put32(b, 18, 0xFFFFFFFF); }, dims},
        {[](auto& b) { put32(b, 18, 16385); }, dims},
        {[](auto& b) { put32(b, 22, 0); }, dims},
        {[](auto& b) { put32(b, 22, 16385); }, dims},
        {[](auto& b) { put32(b, 22, 0x80000000); }, dims},
        {[](auto& b) { put16(b, 26, 2); }, dims},
        {[](auto& b) { put16(b, 28, 0); }, format},
        {[](auto& b) { put16(b, 28, 31); }, format},
        {[](auto& b) { put32(b, 30, 1); }, format},    // run-length coded
        {[](auto& b) { put32(b, 30, 3); }, format},    // masks with 24 bits
        {[](auto& b) { put32(b, 46, 257); }, table},
        {[](auto& b) { put32(b, 46, 0xFFFFFFFF); }, table},
        {[](auto& b) { put32(b, 10, 50); }, table},    // rows inside the headers
        {[](auto& b) { put32(b, 10, 0xFFFFFFF0); }, pixels},
        {[](auto& b) { put32(b, 22, 3); }, pixels},
        {[](auto& b) { put32(b, 22, 0xFFFFFFFD); }, pixels},
        {[](auto& b) { put32(b, 18, 3); }, pixels},
        {[](auto& b) { b.pop_back(); put32(b, 2, 0); }, pixels},
    };
    for (const auto& c : cases) {
        auto b = bmp(2, 2, 24);
        c.change(b);
        EXPECT_EQ(failure(b), c.message);
    }
    // palettes larger than the depth has colours, and tables cut by the end of the data
    EXPECT_EQ(failure(bmp(2, 2, 4, 17)), table);
    auto cut = bmp(1, 1, 8);
    cut.resize(60);
    // The field must shrink with the data. Left at 1082, it would be refused as too long before
    // the table is looked at.
    put32(cut, 2, 60);
    EXPECT_EQ(failure(cut), table);
}

} // namespace
