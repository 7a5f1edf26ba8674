#pragma once
// Settings and registry values are UTF-16 text: the fuzz input as such text. A byte stands for the
// unit of the same value, except 0xFF, which takes the next two bytes as one unit (so that units
// beyond Latin-1 appear without making every input twice as long).
#include <cstddef>
#include <cstdint>
#include <string>

namespace zv_fuzz {

inline std::wstring wide_text(const std::uint8_t* data, std::size_t size) {
    std::wstring text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            text += static_cast<wchar_t>(data[i + 1] | data[i + 2] << 8);
            i += 2;
        } else {
            text += static_cast<wchar_t>(data[i]);
        }
    }
    return text;
}

} // namespace zv_fuzz
