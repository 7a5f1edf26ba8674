#include "protocol/offered_file.hpp"

#include "foundation/text_direction.hpp"

#include <algorithm>
#include <iterator>

namespace ds::ps {

namespace {

bool high_surrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

void trim(std::wstring& name) {
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    while (!name.empty() && name.front() == L' ') name.erase(name.begin());
}

// At most `most` units of a trimmed name, no pair of surrogates cut in two, and never a type the
// name did not have: a short type is kept at the end; a name whose type is too long to keep gets
// none, since what the cut leaves of it could be another ("x.exeZZZ..." cut to "x.exe").
std::wstring cut_to(const std::wstring& name, std::size_t most) {
    if (name.size() <= most) return name;
    const std::size_t dot = name.rfind(L'.');
    const bool keep_type = dot != std::wstring::npos && dot > 0 && name.size() - dot <= 16;
    const std::wstring type = keep_type ? name.substr(dot) : L"";
    std::wstring stem = name.substr(0, most - type.size());
    if (!stem.empty() && high_surrogate(stem.back())) stem.pop_back();
    if (!keep_type) std::replace(stem.begin(), stem.end(), L'.', L'_');
    return stem + type;
}

} // namespace

std::wstring safe_file_name(const std::wstring& offered) {
    std::wstring name = offered;
    const auto slash = name.find_last_of(L"\\/:");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    std::wstring clean;
    for (wchar_t c : name) {
        // an override of direction would show the program "invoice" U+202E "fdp.exe" as "invoiceexe.pdf"
        if (c < 0x20 || c == 0x7F || is_direction_mark(c)) continue;
        if (c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'?' || c == L'*') c = L'_';
        clean += c;
    }
    // no folder holds a longer name; the type is read from the trimmed name, and the cut may
    // leave blanks at the end
    trim(clean);
    clean = cut_to(clean, max_file_name);
    trim(clean);
    // The names Windows gives to devices, with or without an extension. Windows ignores the
    // blanks before the extension ("CON .txt" is CON) and counts the superscript digits one to
    // three among the port numbers.
    std::wstring stem = clean.substr(0, clean.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (auto& c : stem)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    static const wchar_t* const reserved[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    bool is_device = std::find_if(std::begin(reserved), std::end(reserved), [&](const wchar_t* r) { return stem == r; }) !=
                     std::end(reserved);
    const auto port_digit = [](wchar_t c) { return (c >= L'0' && c <= L'9') || c == 0x00B9 || c == 0x00B2 || c == 0x00B3; };
    if (stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) && port_digit(stem[3]))
        is_device = true;
    if (is_device) {
        clean = cut_to(L"_" + clean, max_file_name);
        trim(clean);
    }
    if (clean.empty() || clean == L"." || clean == L"..") clean = L"download";
    return clean;
}

std::optional<std::wstring> more_than_offered(std::uint64_t received, std::uint64_t more, std::uint64_t offered) {
    if (received <= offered && more <= offered - received) return std::nullopt;
    return L"More bytes arrived than the file has.";
}

std::optional<std::wstring> not_whole(std::uint64_t received, std::uint64_t offered) {
    if (received == offered) return std::nullopt;
    return L"The file arrived with " + std::to_wstring(received) + L" of " + std::to_wstring(offered) + L" bytes.";
}

} // namespace ds::ps
