#pragma once
// Wide/narrow conversion, checked narrowing and small text helpers.
#include "foundation/exception.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

namespace ds {

// Code units 0-255 map to the byte of the same value and back; anything else cannot be
// converted ("codecvt: error!"). The same on every platform, whatever the width of wchar_t.
std::string to_narrow(const std::wstring& text);
std::wstring to_wide(const std::string& text);
// For logs, which must never fail: a unit above 255 becomes '?'. Appends to `out`.
void append_narrow_lossy(std::string& out, const std::wstring& text);

inline std::string narrow(const std::wstring& text) { return to_narrow(text); }
inline std::string wstring_to_string(const std::wstring& text) { return to_narrow(text); }
inline std::wstring widen(const std::string& text) { return to_wide(text); }
inline std::wstring copy_wide(const std::wstring& text) { return text; }
inline std::wstring copy_wide_text(const std::wstring& text) { return text; }

std::wstring to_wstring(std::uint64_t value);
std::wstring to_wstring(std::uint32_t value);
std::wstring to_wstring(std::int64_t value);
std::wstring to_wstring(std::int32_t value);

// "HH:MM:SS"; hours are not limited to two digits
std::wstring format_duration(std::uint64_t ms);
std::wstring current_time_text();
std::wstring timestamp_prefix();

// Links that outside input (a peer, the settings) hands to the shell, which reads some units as
// its own syntax: such a link has only link units and at most max_url_length of them.
constexpr std::size_t max_url_length = 2048;
// not white space, not a control character, no mark of text direction, none of " < > \ ^ ` { | }
bool is_link_unit(wchar_t c);
// "http://" or "https://", then a rest with a dot that has a unit on either side
bool is_url(const std::wstring& text);
// A plain address and nothing more: a local part of at most 64 ASCII letters, digits and
// ! $ ' * + - _ ~ in dot-separated runs, "@", then a host name: at least two labels of ASCII
// letters, digits and hyphens (no hyphen at a label's ends, at most 63 units each) joined by
// dots, at most 253 units. No quoted local part, no "?" or "#" part, no "%" escape, nothing
// the shell or the mail program would read as syntax. A Unicode domain passes in its "xn--" form
// only: the form shows the letters the mail goes to, where look-alike letters could not.
bool is_mail_address(const std::wstring& text);

#ifdef _WIN32
std::wstring current_user_name();
#endif

namespace detail {
template <class T> struct type_name;
template <> struct type_name<unsigned char> { static constexpr const char* value = "unsigned char"; };
template <> struct type_name<unsigned short> { static constexpr const char* value = "unsigned short"; };
template <> struct type_name<unsigned int> { static constexpr const char* value = "unsigned int"; };
template <> struct type_name<unsigned long> { static constexpr const char* value = "unsigned long"; };
template <> struct type_name<unsigned long long> { static constexpr const char* value = "unsigned long long"; };
template <> struct type_name<signed char> { static constexpr const char* value = "signed char"; };
template <> struct type_name<short> { static constexpr const char* value = "short"; };
template <> struct type_name<int> { static constexpr const char* value = "int"; };
template <> struct type_name<long> { static constexpr const char* value = "long"; };
template <> struct type_name<long long> { static constexpr const char* value = "long long"; };

// unsigned char would be printed as a character
template <class T> std::string printable(T v) {
    if constexpr (std::is_signed_v<T>) return std::to_string(static_cast<long long>(v));
    else return std::to_string(static_cast<unsigned long long>(v));
}

// out of line, so that the header's many users need not parse a formatter
[[noreturn]] void throw_truncated(const char* from_type, const std::string& from_value, const char* to_type,
                                  const std::string& to_value);
} // namespace detail

template <class To, class From>
To truncation_check_cast(From value) {
    static_assert(std::is_integral_v<To> && std::is_integral_v<From>, "integers only");
    const To result = static_cast<To>(value);
    if (static_cast<From>(result) != value || (result < To{}) != (value < From{})) {
        detail::throw_truncated(detail::type_name<From>::value, detail::printable(value), detail::type_name<To>::value,
                                detail::printable(result));
    }
    return result;
}

void clamp(std::int32_t& value, std::int32_t min, std::int32_t max);

} // namespace ds
