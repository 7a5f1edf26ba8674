#include "foundation/strings.hpp"
#include "foundation/text_direction.hpp"

#include <ctime>
#include <string_view>

#include <boost/lexical_cast.hpp>

namespace ds {

std::string to_narrow(const std::wstring& text) {
    std::string out;
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        if (unit > 0xFF) throw ds::exception(L"codecvt: error!");
        out[i] = static_cast<char>(static_cast<unsigned char>(unit));
    }
    return out;
}

void append_narrow_lossy(std::string& out, const std::wstring& text) {
    out.reserve(out.size() + text.size());
    for (wchar_t c : text) {
        const auto unit = static_cast<std::uint32_t>(c);
        out += unit > 0xFF ? '?' : static_cast<char>(static_cast<unsigned char>(unit));
    }
}

std::wstring to_wide(const std::string& text) {
    std::wstring out;
    out.resize(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    return out;
}

namespace {
template <class T> std::wstring number_text(T value) {
    try {
        return to_wide(boost::lexical_cast<std::string>(value));
    } catch (...) {
        return std::wstring();
    }
}
} // namespace

std::wstring to_wstring(std::uint64_t value) { return number_text(value); }
std::wstring to_wstring(std::uint32_t value) { return number_text(value); }
std::wstring to_wstring(std::int64_t value) { return number_text(value); }
std::wstring to_wstring(std::int32_t value) { return number_text(value); }

std::wstring format_duration(std::uint64_t ms) {
    const std::uint64_t hours = ms / 3600000;
    const std::uint64_t rest = ms % 3600000;
    const std::uint64_t parts[3] = {hours, rest / 60000, (rest % 60000) / 1000};
    std::wstring out;
    for (int i = 0; i < 3; ++i) {
        if (i) out += L':';
        if (parts[i] < 10) out += L'0';
        out += to_wstring(parts[i]);
    }
    return out;
}

std::wstring current_time_text() {
    const std::time_t now = std::time(nullptr);
    const char* text = std::ctime(&now);
    std::wstring out = text ? to_wide(text) : std::wstring();
    std::wstring clean;
    for (wchar_t c : out)
        if (c != L'\n' && c != L'\r') clean += c;
    return clean;
}

std::wstring timestamp_prefix() { return current_time_text() + L": "; }

namespace {

// white space as ECMAScript's \s knows it
bool is_link_space(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    return u == 0x20 || (u >= 0x09 && u <= 0x0D) || u == 0xA0 || u == 0x1680 || (u >= 0x2000 && u <= 0x200A) ||
           u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

} // namespace

bool is_link_unit(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || is_link_space(c) || is_direction_mark(c)) return false;
    return std::wstring_view(L"\"<>\\^`{|}").find(c) == std::wstring_view::npos;
}

namespace {

bool only_link_units(std::wstring_view text) {
    for (wchar_t c : text)
        if (!is_link_unit(c)) return false;
    return true;
}

// a dot with at least one unit before and one after it
bool has_inner_dot(std::wstring_view text) {
    const std::size_t dot = text.find(L'.', 1);
    return dot != std::wstring_view::npos && dot + 1 < text.size();
}

} // namespace

bool is_url(const std::wstring& text) {
    if (text.size() > max_url_length || !only_link_units(text)) return false;
    const std::wstring_view view(text);
    for (std::wstring_view scheme : {std::wstring_view(L"http://"), std::wstring_view(L"https://")})
        if (view.substr(0, scheme.size()) == scheme) return has_inner_dot(view.substr(scheme.size()));
    return false;
}

bool is_mail_address(const std::wstring& text) {
    if (text.size() > max_url_length || !only_link_units(text)) return false;
    const std::size_t at = text.find(L'@');
    if (at == std::wstring::npos || at == 0 || text.find(L'@', at + 1) != std::wstring::npos) return false;
    return has_inner_dot(std::wstring_view(text).substr(at + 1));
}

void clamp(std::int32_t& value, std::int32_t min, std::int32_t max) {
    if (max < min) throw ds::exception(L"clamp: max < min!");
    if (value < min) value = min;
    if (value > max) value = max;
}

} // namespace ds
