// Differential: encoding any grid and decoding the stream gives the grid back; so does a stream
// of the run forms (which the encoder never writes, but a peer may) made here from the same grid.
// Grids up to 1024 cells wide or high, so that areas beyond 256 cells (the rectangle word) occur:
// either each input byte is a cell from a small palette, or the input paints rectangles.
#include "engine/rect_encoding.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const std::uint32_t palette[8] = {0, 0x01000000, 0x02000000, 0x03123456, 0x01FFFFFF, 0x01000001, 0x03000000, 0x00ABCDEF};

void put_le32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// maximal runs of equal cells in reading order, as single, short and long run commands
std::vector<unsigned char> run_stream(const std::vector<std::uint32_t>& cells) {
    std::vector<unsigned char> side;
    std::vector<std::uint32_t> commands;
    for (std::size_t i = 0; i < cells.size();) {
        std::size_t n = 1;
        while (i + n < cells.size() && n < 0xFFFF && cells[i + n] == cells[i]) ++n;
        if (n == 1) {
            commands.push_back(ds::rect_form::single | cells[i]);
        } else if (n <= 256) {
            commands.push_back(ds::rect_form::run_short | cells[i]);
            side.push_back(static_cast<unsigned char>(n - 1));
        } else {
            commands.push_back(ds::rect_form::run_long | cells[i]);
            side.push_back(static_cast<unsigned char>(n >> 8));
            side.push_back(static_cast<unsigned char>(n));
        }
        i += n;
    }
    std::vector<unsigned char> out;
    put_le32(out, static_cast<std::uint32_t>(side.size()));
    out.insert(out.end(), side.begin(), side.end());
    out.resize(out.size() + (4 - side.size() % 4) % 4, 0);
    for (std::uint32_t c : commands) put_le32(out, c);
    return out;
}

void check_decodes_to(const std::vector<unsigned char>& stream, std::uint32_t width, std::uint32_t rows,
                      const std::vector<std::uint32_t>& cells) {
    std::vector<std::uint32_t> back(cells.size(), 0xFFFFFFFF);
    ds::rect_encoding dec(width, rows);
    dec.decode(stream.data(), stream.data() + stream.size(), back.data());
    if (back != cells) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const bool painted = data[0] & 1;
    const std::uint32_t width = 1 + (data[1] | data[2] << 8) % 1024;
    std::uint32_t rows;
    std::vector<std::uint32_t> cells;
    if (!painted) {
        data += 3, size -= 3;
        rows = static_cast<std::uint32_t>(size / width);
        if (rows == 0 || rows > 1024) return 0;
        cells.resize(std::size_t(width) * rows);
        for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = palette[data[i] % 8];
    } else {
        rows = 1 + (data[3] | data[4] << 8) % 1024;
        if (std::size_t(width) * rows > (1u << 18)) return 0;
        data += 5, size -= 5;
        cells.assign(std::size_t(width) * rows, palette[0]);
        // x, y, width, height (each in 256ths of the grid) and colour
        for (; size >= 5; data += 5, size -= 5) {
            const std::uint32_t x = data[0] * width / 256, y = data[1] * rows / 256;
            const std::uint32_t w = 1 + data[2] * width / 256, h = 1 + data[3] * rows / 256;
            for (std::uint32_t r = y; r < y + h && r < rows; ++r)
                for (std::uint32_t c = x; c < x + w && c < width; ++c) cells[std::size_t(r) * width + c] = palette[data[4] % 8];
        }
    }

    std::vector<unsigned char> stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    ds::rect_encoding enc(width, rows);
    stream.resize(enc.encode(cells.data(), stream.data()));
    check_decodes_to(stream, width, rows, cells);
    check_decodes_to(run_stream(cells), width, rows, cells);
    return 0;
}
