#pragma once
// The native build's bitmap: the checked bytes of a BMP file (the Windows build makes a GDI
// bitmap from the same bytes).
#include "foundation/bmp_header.hpp"

#include <cstdint>
#include <vector>

namespace ds {

class bitmap {
public:
    bitmap(const std::uint8_t* bytes, std::size_t size) : layout_(check_bmp(bytes, size)), data_(bytes, bytes + size) {}
    int width() const { return layout_.width; }
    int height() const { return static_cast<int>(layout_.rows); }
    const bmp_layout& layout() const { return layout_; }
    const std::vector<std::uint8_t>& data() const { return data_; }

private:
    bmp_layout layout_;
    std::vector<std::uint8_t> data_;
};

} // namespace ds
