// A link label's text can come from a peer: what it opens is a web link or "mailto:" and a
// plain address, never a text with a unit the shell would read as its own or one that turns the
// text's direction; for ASCII texts the result agrees with the patterns.
#include "foundation/strings.hpp"
#include "gui/rules/link_target.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <regex>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 3 * ds::max_url_length) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);
    const auto target = ds::gui::controls::link_target(text);
    if (target) {
        const bool web = target->rfind(L"http://", 0) == 0 || target->rfind(L"https://", 0) == 0;
        if (!web && target->rfind(L"mailto:", 0) != 0) __builtin_trap();
        if (target->size() > ds::max_url_length || target->rfind(L"mailto:mailto:", 0) == 0) __builtin_trap();
        for (wchar_t c : *target) {
            if (!ds::is_link_unit(c)) __builtin_trap();
            // nothing that turns the text's direction, so what is shown is what opens
            const auto u = static_cast<std::uint32_t>(c);
            if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
                __builtin_trap();
        }
    }
    bool ascii = text.size() <= 600;
    for (wchar_t c : text) ascii = ascii && static_cast<std::uint32_t>(c) < 128;
    if (ascii) {
#define ZV_UNIT L"[^\\x00-\\x20\"<>\\\\^`{|}\\x7F]"
        static const std::wregex web(L"https?://" ZV_UNIT L"+\\." ZV_UNIT L"+");
        static const std::wregex www(L"www\\." ZV_UNIT L"+");
#undef ZV_UNIT
        std::wstring expected;
        if (std::regex_match(text, web)) expected = text;
        else if (std::regex_match(text, www)) expected = L"http://" + text;
        else if (text.rfind(L"mailto:", 0) == 0)
            expected = zv_fuzz::plain_mail_address(text.substr(7)) ? text : L"";
        else if (zv_fuzz::plain_mail_address(text)) expected = L"mailto:" + text;
        if (expected != target.value_or(std::wstring())) __builtin_trap();
    }
    return 0;
}
