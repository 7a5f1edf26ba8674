// A process image path in device form, mapped back to a drive letter. The input is lines: the
// last is the path, each one before it maps a drive (first unit: the letter, counted from A) to a target, either
// the rest of the line or, after '#', as many leading units of the path as the next unit says, so
// that targets which match the path's volume turn up. Every letter is asked once, in order; the
// result is the path with its volume replaced by the last drive whose target is that volume, or,
// without one, the path less its first network redirector prefix.
#include "foundation/system_info.hpp"
#include "fuzz_text.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    const std::wstring text = zv_fuzz::wide_text(data, size);
    std::vector<std::wstring> lines(1);
    for (wchar_t c : text) {
        if (c == L'\n') lines.emplace_back();
        else lines.back() += c;
    }
    const std::wstring path = lines.back();
    lines.pop_back();

    std::map<wchar_t, std::wstring> targets;
    for (const std::wstring& line : lines) {
        if (line.empty()) continue;
        const wchar_t letter = static_cast<wchar_t>(L'A' + (static_cast<std::uint32_t>(line[0]) - L'A') % 26);
        if (line.size() >= 3 && line[1] == L'#') targets[letter] = path.substr(0, static_cast<std::uint32_t>(line[2]));
        else targets[letter] = line.substr(1);
    }

    wchar_t asked = L'A' - 1;
    const ds::dos_device_query query = [&](const std::wstring& drive) -> std::optional<std::wstring> {
        if (drive.size() != 2 || drive[1] != L':' || drive[0] != asked + 1) __builtin_trap();
        asked = drive[0];
        const auto it = targets.find(drive[0]);
        if (it == targets.end()) return std::nullopt;
        return it->second;
    };
    const std::wstring result = ds::device_path_to_dos_path(path, query);
    if (asked != L'Z') __builtin_trap();

    // the volume: everything before the third backslash (the whole path when it has fewer)
    std::size_t volume = path.size();
    for (std::size_t i = 0, seen = 0; i < path.size(); ++i)
        if (path[i] == L'\\' && ++seen == 3) {
            volume = i;
            break;
        }
    wchar_t drive = 0;
    for (const auto& [letter, target] : targets)
        if (volume && target.size() == volume && path.compare(0, volume, target) == 0) drive = letter;

    std::wstring expected = path;
    if (drive) {
        expected = std::wstring{drive, L':'} + path.substr(volume);
    } else {
        static const std::wstring network = L"\\Device\\LanmanRedirector\\";
        const std::size_t at = expected.find(network);
        if (at != std::wstring::npos) expected.erase(at, network.size());
    }
    if (result != expected) __builtin_trap();
    return 0;
}
