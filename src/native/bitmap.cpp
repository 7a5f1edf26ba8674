/*
 * Wraps BMP bytes in a shared bitmap holding its own copy.
 */
#include "native/bitmap.hpp"

#include <memory>

namespace ds {

std::shared_ptr<bitmap> make_bitmap_from_bmp(const std::uint8_t* data, std::size_t size) {
    return std::make_shared<bitmap>(data, size);
}

} // namespace ds
