// Texts a peer sends (link pushes, chat) or the settings hold, tested for being a web link or a
// mail address: what passes has only units the shell takes as they are; for ASCII texts the
// result agrees with the patterns.
#include "foundation/strings.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <regex>
#include <string>

namespace {

// every unit that a link never holds, listed on its own
bool forbidden(wchar_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u <= 0x20 || (u >= 0x7F && u <= 0xA0)) return true;
    for (std::uint32_t s : {0x1680u, 0x2028u, 0x2029u, 0x202Fu, 0x205Fu, 0x3000u, 0xFEFFu})
        if (u == s) return true;
    if (u >= 0x2000 && u <= 0x200A) return true;
    // text direction: marks, embeddings, overrides and isolates
    if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) return true;
    for (wchar_t s : std::wstring(L"\"<>\\^`{|}"))
        if (c == s) return true;
    return false;
}

bool clean(const std::wstring& text) {
    for (wchar_t c : text)
        if (forbidden(c)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 3 * ds::max_url_length) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);
    const bool url = ds::is_url(text), mail = ds::is_mail_address(text);
    for (wchar_t c : text)
        if (ds::is_link_unit(c) == forbidden(c)) __builtin_trap();
    if (url) {
        const bool web = text.rfind(L"http://", 0) == 0 || text.rfind(L"https://", 0) == 0;
        if (!web || text.size() > ds::max_url_length || !clean(text)) __builtin_trap();
    }
    if (mail && (text.size() > ds::max_url_length || !clean(text) || text.find(L'@') == std::wstring::npos))
        __builtin_trap();
    bool ascii = text.size() <= 600;
    for (wchar_t c : text) ascii = ascii && static_cast<std::uint32_t>(c) < 128;
    if (ascii) {
        static const std::wregex web(L"https?://[^\\x00-\\x20\"<>\\\\^`{|}\\x7F]+\\.[^\\x00-\\x20\"<>\\\\^`{|}\\x7F]+");
        if (url != std::regex_match(text, web)) __builtin_trap();
        if (mail != zv_fuzz::plain_mail_address(text)) __builtin_trap();
    }
    return 0;
}
