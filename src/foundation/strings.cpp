/*
 * Converts between wide and narrow text one unit to one byte, formats numbers and times, and
 * decides whether a text may serve as a web link or a mail address. The checks are hand-written
 * scans built from small predicates: is_url combines a length limit, a test of each unit and a
 * scheme prefix, while is_mail_address splits at the @ and applies separate rules to either side.
 * They only answer yes or no and never alter the text.
 */
#include "foundation/strings.hpp"
#include "foundation/text_direction.hpp"

#include <ctime>
#include <string_view>

#include <boost/lexical_cast.hpp>

namespace ds {

void detail::throw_truncated(const char* from_type, const std::string& from_value, const char* to_type,
                             const std::string& to_value) {
    throw ds::exception(to_wide(std::string("truncation_check_cast(): truncated from (type: ") + from_type +
                                ", value: " + from_value + ") to (type: " + to_type + ", value: " + to_value + ")!"));
}

// Units up to 0xFF become the byte of the same value; one larger unit makes the whole conversion
// throw, so no partial text is returned.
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

// Appends to what out already holds and puts '?' for a unit above 0xFF, where to_narrow would
// throw.
void append_narrow_lossy(std::string& out, const std::wstring& text) {
    out.reserve(out.size() + text.size());
    for (wchar_t c : text) {
        const auto unit = static_cast<std::uint32_t>(c);
        out += unit > 0xFF ? '?' : static_cast<char>(static_cast<unsigned char>(unit));
    }
}

// Each byte goes through unsigned char, because where char is signed 0xE4 would otherwise be
// sign-extended instead of becoming the unit 0xE4.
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
        // A failed conversion yields an empty text, so callers need not expect an exception from
        // the cast.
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
    // 3725000 ms leave a rest of 125000 after one hour, hence 2 minutes and 5 seconds: 01:02:05.
    // Fractions of a second are dropped.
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
    // The text from ctime ends in a newline, which would break a prefix in front of a log line.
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

// Refuses control characters, white space, direction marks and the listed quoting characters;
// other units pass, letters outside ASCII included.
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
    // The search starts at index 1, so a dot in front does not count: ".a" and "a." fail, "a.b"
    // passes.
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

namespace {

bool is_ascii_letter_or_digit(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'); }

// The units of a dot-atom that a mail link carries as they are; the others (# % & / = ? ^ ` { | })
// the mail program or the shell would read as syntax.
bool is_mail_atom_unit(wchar_t c) {
    return is_ascii_letter_or_digit(c) || std::wstring_view(L"!$'*+-_~").find(c) != std::wstring_view::npos;
}

// dot-separated runs of mail atom units, none of them empty
bool is_dot_atom(std::wstring_view text) {
    // Starting as if after a dot makes an empty text and a leading dot fail; the same flag catches
    // "a..b" in the loop and a trailing dot at the return.
    bool after_dot = true;
    for (wchar_t c : text) {
        if (c == L'.') {
            if (after_dot) return false;
            after_dot = true;
        } else if (is_mail_atom_unit(c)) {
            after_dot = false;
        } else {
            return false;
        }
    }
    return !after_dot;
}

// letters, digits and hyphens, a letter or digit at either end; at most 63 units
bool is_host_label(std::wstring_view label) {
    // The empty test comes first because front() and back() need at least one unit.
    if (label.empty() || label.size() > 63 || label.front() == L'-' || label.back() == L'-') return false;
    for (wchar_t c : label)
        if (!is_ascii_letter_or_digit(c) && c != L'-') return false;
    return true;
}

// Labels joined by dots, at least two of them; at most 253 units, as a host name in text.
bool is_host_name(std::wstring_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t labels = 0;
    for (std::size_t start = 0;;) {
        const std::size_t dot = text.find(L'.', start);
        const std::size_t end = dot == std::wstring_view::npos ? text.size() : dot;
        // After a trailing dot start equals the text's size, so the last label is empty and "a.b."
        // fails here.
        if (!is_host_label(text.substr(start, end - start))) return false;
        ++labels;
        if (dot == std::wstring_view::npos) break;
        start = dot + 1;
    }
    // A single label such as "localhost" is refused.
    return labels >= 2;
}

} // namespace

bool is_mail_address(const std::wstring& text) {
    const std::size_t at = text.find(L'@');
    // The index of the @ is also the length of the part before it, which may have at most 64
    // units.
    if (at == std::wstring::npos || at > 64) return false;
    const std::wstring_view view(text);
    // The split is at the first @; a second one lands in the host part, where no label accepts it.
    // An @ at the very start leaves an empty atom, which fails too.
    return is_dot_atom(view.substr(0, at)) && is_host_name(view.substr(at + 1));
}

// Changes the value in place: 12 within 0 to 10 becomes 10. Reversed bounds throw before the value
// is touched.
void clamp(std::int32_t& value, std::int32_t min, std::int32_t max) {
    if (max < min) throw ds::exception(L"clamp: max < min!");
    if (value < min) value = min;
    if (value > max) value = max;
}

} // namespace ds
