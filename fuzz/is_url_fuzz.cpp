// Texts a peer sends (link pushes, chat) tested for being a link: the whole text must be
// "<scheme>://", then something with a dot that has at least one unit on each side, with no line
// break after the scheme; longer texts than the cap are refused before the regex sees them.
#include "foundation/strings.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <string>

namespace {

bool expected_url(const std::wstring& text) {
    if (text.size() > ds::max_url_length) return false;
    for (const wchar_t* scheme : {L"http://", L"https://", L"ftp://", L"mailto://"}) {
        const std::wstring s = scheme;
        if (text.compare(0, s.size(), s) != 0) continue;
        const std::wstring rest = text.substr(s.size());
        // ECMAScript's '.' takes anything but its four line terminators
        if (rest.find_first_of(L"\r\n\u2028\u2029") != std::wstring::npos) return false;
        const std::size_t dot = rest.find(L'.', 1);
        return dot != std::wstring::npos && dot + 1 < rest.size();
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 3 * ds::max_url_length) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);
    if (ds::is_url(text) != expected_url(text)) __builtin_trap();
    return 0;
}
