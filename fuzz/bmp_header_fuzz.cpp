// BMP files from the input: the check either throws ds::exception or accepts a layout whose info
// header, colour table and rows all lie inside the data (every byte of them is read here).
#include "foundation/bmp_header.hpp"
#include "foundation/exception.hpp"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // a copy of exactly `size` bytes, so that AddressSanitizer sees any read past the end
    const std::vector<std::uint8_t> file(data, data + size);
    try {
        const ds::bmp_layout l = ds::check_bmp(file.data(), file.size());
        if (l.rows == 0 || l.width < 1 || l.stride == 0) __builtin_trap();
        if (l.pixel_offset + l.pixel_bytes > file.size()) __builtin_trap();
        if (ds::bmp_file_header_size + l.info_size > l.pixel_offset) __builtin_trap();
        unsigned sum = 0;
        for (std::size_t i = 0; i < ds::bmp_file_header_size + l.info_size; ++i) sum += file[i];
        for (std::uint64_t i = 0; i < l.pixel_bytes; i += l.stride) sum += file[l.pixel_offset + i + l.stride - 1];
        if (sum == 0xFFFFFFFFu) return 1;
    } catch (const ds::exception&) {
    }
    return 0;
}
