#include "foundation/login_values.hpp"

#include <algorithm>
#include <regex>

namespace ds {

namespace {
// [0-9], not \d: the digits must be the ASCII ones whatever the locale's classes say
const std::wregex& session_number_pattern() {
    static const std::wregex pattern(L"[0-9]{5,6}");
    return pattern;
}
} // namespace

bool is_valid_session_number(const std::wstring& text) { return std::regex_match(text, session_number_pattern()); }

std::optional<std::int32_t> session_number_of(const std::wstring& text) {
    if (!is_valid_session_number(text)) return std::nullopt;
    std::int32_t n = 0;
    for (wchar_t c : text) n = n * 10 + (c - L'0');
    return n;
}

// A loop, not a pattern: std::regex matches by recursion, one level per character, and a long
// name from a hand-edited settings file ran the stack out at start.
bool is_valid_user_name(const std::wstring& name) {
    const auto letter_or_digit = [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'\u00F6' ||
               c == L'\u00E4' || c == L'\u00FC' || c == L'\u00D6' || c == L'\u00C4' || c == L'\u00DC' || c == L'\u00DF';
    };
    if (name.size() < 3 || !letter_or_digit(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(), [&](wchar_t c) {
        return letter_or_digit(c) || c == L' ' || c == L'.' || c == L',' || c == L'_' || c == L'-';
    });
}

} // namespace ds
