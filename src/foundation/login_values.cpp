#include "foundation/login_values.hpp"

#include <regex>

namespace ds {

namespace {
// [0-9], not \d: the digits must be the ASCII ones whatever the locale's classes say
const std::wregex& session_number_pattern() {
    static const std::wregex pattern(L"[0-9]{5,6}");
    return pattern;
}

const std::wregex& user_name_pattern() {
    static const std::wregex pattern(L"[a-zA-Z\u00F6\u00E4\u00FC\u00D6\u00C4\u00DC\u00DF0-9]"
                                     L"[ a-zA-Z\u00F6\u00E4\u00FC\u00D6\u00C4\u00DC\u00DF0-9.,_\\-]{2,}");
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

bool is_valid_user_name(const std::wstring& name) { return std::regex_match(name, user_name_pattern()); }

} // namespace ds
