#include "gui/controls/link_target.hpp"

#include "foundation/strings.hpp"

namespace ds::gui::controls {

bool is_link_space(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

namespace {

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// [^\s"<>]+ over text[from..]
bool address_rest(const std::wstring& text, std::size_t from) {
    if (from >= text.size()) return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (is_link_space(c) || c == L'"' || c == L'<' || c == L'>') return false;
    }
    return true;
}

bool mail_address(const std::wstring& text) {
    const std::size_t at = text.find(L'@');
    if (at == std::wstring::npos || at == 0 || text.find(L'@', at + 1) != std::wstring::npos) return false;
    for (wchar_t c : text)
        if (is_link_space(c)) return false;
    // the host: a dot with something on either side
    const std::wstring host = text.substr(at + 1);
    if (host.size() < 3) return false;
    return host.find(L'.', 1) != std::wstring::npos && host.find(L'.', 1) <= host.size() - 2;
}

} // namespace

std::optional<std::wstring> link_target(const std::wstring& text) {
    if (text.size() > max_url_length) return std::nullopt;
    for (const wchar_t* scheme : {L"http://", L"https://", L"ftp://"})
        if (starts_with(text, scheme) && address_rest(text, std::wstring(scheme).size())) return text;
    if (starts_with(text, L"www.") && address_rest(text, 4)) return L"http://" + text;
    if (mail_address(text)) return L"mailto:" + text;
    return std::nullopt;
}

} // namespace ds::gui::controls
