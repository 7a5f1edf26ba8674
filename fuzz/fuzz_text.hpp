#pragma once
// Settings and registry values are UTF-16 text: the fuzz input as such text. A byte stands for the
// unit of the same value, except 0xFF, which takes the next two bytes as one unit (so that units
// beyond Latin-1 appear without making every input twice as long).
#include <cstddef>
#include <cstdint>
#include <regex>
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

// A plain mail address, by the pattern and the lengths of the rules it follows: dot-separated
// atoms of the units a mail link carries as they are (at most 64), "@", and a host name of two
// or more labels (at most 63 each, 253 in all). ASCII texts of moderate length only.
inline bool plain_mail_address(const std::wstring& text) {
    static const std::wregex address(L"([A-Za-z0-9!$'*+_~-]+(\\.[A-Za-z0-9!$'*+_~-]+)*)@"
                                     L"([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+)");
    std::wsmatch m;
    if (!std::regex_match(text, m, address) || m.length(1) > 64 || m.length(3) > 253) return false;
    const std::wstring host = m.str(3);
    std::size_t label = 0;
    for (wchar_t c : host) {
        label = c == L'.' ? 0 : label + 1;
        if (label > 63) return false;
    }
    return true;
}

} // namespace zv_fuzz
