#include "controller_common/file_types.hpp"

#include <algorithm>
#include <cwctype>
#include <string_view>

namespace ds::cc {

namespace {

// The types Windows runs, interprets or installs on opening, and those that hand their content to
// a program that does (links, shortcuts, help files, consoles' snap-ins, Office add-ins and the
// documents and templates that carry macros).
constexpr std::wstring_view running_types[] = {
    L"accda", L"accdb", L"accde", L"accdr", L"accdt", L"ade", L"adp", L"app", L"appcontent-ms", L"appinstaller",
    L"application", L"appref-ms", L"appx", L"appxbundle", L"asp", L"aspx", L"asx", L"bas", L"bat", L"bgi",
    L"cer", L"chm", L"cmd", L"cnt", L"com", L"cpl", L"crt", L"csh", L"der", L"deskthemepack", L"diagcab",
    L"diagcfg", L"diagpkg", L"dll", L"docm", L"dotm", L"drv", L"exe", L"fxp", L"gadget", L"grp", L"hlp", L"hpj",
    L"hta", L"htc", L"img", L"inf", L"ins", L"iso", L"isp", L"its", L"jar", L"jnlp", L"js", L"jse", L"ksh",
    L"library-ms", L"lnk", L"mad", L"maf", L"mag", L"mam", L"maq", L"mar", L"mas", L"mat", L"mau", L"mav",
    L"maw", L"mcf", L"mda", L"mdb", L"mde", L"mdt", L"mdw", L"mdz", L"msc", L"msh", L"msh1", L"msh1xml",
    L"msh2", L"msh2xml", L"mshxml", L"msi", L"msix", L"msixbundle", L"msp", L"mst", L"msu", L"ocx", L"ops",
    L"osd", L"pcd", L"pif", L"pl", L"plg", L"potm", L"ppa", L"ppam", L"ppsm", L"pptm", L"prf", L"prg",
    L"printerexport", L"ps1", L"ps1xml", L"ps2", L"ps2xml", L"psc1", L"psc2", L"psd1", L"psdm1", L"psm1",
    L"pst", L"py", L"pyc", L"pyo", L"pyw", L"pyz", L"pyzw", L"rdp", L"reg", L"scf", L"scr", L"sct",
    L"search-ms", L"searchconnector-ms", L"settingcontent-ms", L"shb", L"shs", L"sldm", L"sys", L"theme",
    L"themepack", L"tmp", L"url", L"vb", L"vbe", L"vbp", L"vbs", L"vhd", L"vhdx", L"vsdm", L"vsmacros", L"vssm",
    L"vstm", L"vsto", L"vsw", L"webpnp", L"website", L"wll", L"ws", L"wsb", L"wsc", L"wsf", L"wsh", L"xbap",
    L"xla", L"xlam", L"xll", L"xlm", L"xlsm", L"xltm", L"xnk",
};

bool is_blank_or_dot(wchar_t c) { return c == L'.' || c == L' '; }

// a name's extension with its dot, lower case: Windows ignores trailing dots and blanks ("x.exe. " is x.exe)
std::wstring extension_of(std::wstring_view name) {
    while (!name.empty() && is_blank_or_dot(name.back())) name.remove_suffix(1);
    const auto dot = name.rfind(L'.');
    if (dot == std::wstring_view::npos || dot + 1 == name.size()) return {};
    std::wstring type(name.substr(dot));
    std::transform(type.begin(), type.end(), type.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return type;
}

bool is_running(const std::wstring& type) {
    if (type.empty()) return false;
    const std::wstring_view extension = std::wstring_view(type).substr(1);
    return std::find(std::begin(running_types), std::end(running_types), extension) != std::end(running_types);
}

// The type the shell takes from a path's last part, which does not stop at a stream's colon:
// "x.txt:a.exe" is a program to it.
std::wstring shell_type_of(const std::wstring& path) {
    std::wstring_view name(path);
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    return extension_of(name);
}

} // namespace

std::wstring file_type_of(const std::wstring& path) {
    std::wstring_view name(path);
    // "C:x.exe" names x.exe in the drive's current folder
    const auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (name.size() >= 2 && name[1] == L':' && letter(name[0])) name.remove_prefix(2);
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring_view::npos) name.remove_prefix(slash + 1);
    // the stream of "x.exe:s" or "x.exe::$DATA" belongs to x.exe
    const auto colon = name.find(L':');
    if (colon != std::wstring_view::npos) name = name.substr(0, colon);
    return extension_of(name);
}

bool is_executable_type(const std::wstring& path) { return is_running(file_type_of(path)); }

bool may_open_received(const std::wstring& path, const type_facts_source& system) {
    const std::wstring type = file_type_of(path);
    // the file system's reading of the name and the shell's must both be harmless
    if (type.empty() || is_running(type) || is_running(shell_type_of(path)) || !system) return false;
    const type_facts facts = system(type);
    return !facts.dangerous && facts.opens;
}

} // namespace ds::cc
