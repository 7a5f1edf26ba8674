// Differential: encoding any grid and decoding the stream gives the grid back.
#include "engine/rect_encoding.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint32_t width = 1 + data[0] % 48;
    data += 1;
    size -= 1;
    // each input byte is a cell from a small palette, so equal areas appear
    const std::uint32_t rows = static_cast<std::uint32_t>(size / width);
    if (rows == 0 || rows > 64) return 0;
    const std::uint32_t palette[8] = {0, 0x01000000, 0x02000000, 0x03123456, 0x01FFFFFF, 0x01000001, 0x03000000, 0x00ABCDEF};
    std::vector<std::uint32_t> cells(std::size_t(width) * rows);
    for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = palette[data[i] % 8];
    std::vector<unsigned char> stream(ds::rect_encoding::worst_case_bytes(cells.size()));
    ds::rect_encoding enc(width, rows);
    stream.resize(enc.encode(cells.data(), stream.data()));
    std::vector<std::uint32_t> back(cells.size(), 0xFFFFFFFF);
    ds::rect_encoding dec(width, rows);
    dec.decode(stream.data(), stream.data() + stream.size(), back.data());
    if (back != cells) __builtin_trap();
    return 0;
}
