// A link label's text can come from a peer: what it opens is one of three forms, never a text
// with a blank, quote or angle bracket; for ASCII texts the result agrees with the patterns.
#include "gui/controls/link_target.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <regex>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 600) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);
    const auto target = ds::gui::controls::link_target(text);
    bool ascii = true;
    for (wchar_t c : text) ascii = ascii && static_cast<std::uint32_t>(c) < 128;
    if (target) {
        const bool web = target->rfind(L"http://", 0) == 0 || target->rfind(L"https://", 0) == 0 ||
                         target->rfind(L"ftp://", 0) == 0;
        if (!web && target->rfind(L"mailto:", 0) != 0) __builtin_trap();
        for (wchar_t c : *target)
            if (ds::gui::controls::is_link_space(c) || (web && (c == L'"' || c == L'<' || c == L'>'))) __builtin_trap();
    }
    if (ascii) {
        static const std::wregex web(L"(https?|ftp)://[^\\s\"<>]+");
        static const std::wregex www(L"www\\.[^\\s\"<>]+");
        static const std::wregex mail(L"[^\\s@]+@[^\\s@]+\\.[^\\s@]+");
        std::wstring expected;
        if (std::regex_match(text, web)) expected = text;
        else if (std::regex_match(text, www)) expected = L"http://" + text;
        else if (std::regex_match(text, mail)) expected = L"mailto:" + text;
        if (expected != target.value_or(std::wstring())) __builtin_trap();
    }
    return 0;
}
