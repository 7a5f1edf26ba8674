/*
 * Turns raw system values into forms the program can use: a port number from text, a proxy host
 * and port, a Windows version kind, a path with a drive letter. The functions share no changing
 * state. The proxy split hands the host to to_narrow and the port to parse_u16, while the path
 * mapping leaves the drive lookup to the caller's query.
 */
#include "foundation/system_info.hpp"

#include "foundation/strings.hpp"

namespace ds {

bool parse_u16(const std::wstring& text, std::uint16_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    if (i == text.size()) return false;
    std::uint32_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + static_cast<std::uint32_t>(text[i] - L'0');
        // Tested after each digit, so n stays below 655360 even on a long text and cannot
        // overflow.
        if (n > 65535) return false;
    }
    // "-1" gives 65535; for "-0" the mask brings 65536 back to 0.
    value = static_cast<std::uint16_t>(negative ? (65536 - n) & 0xFFFF : n);
    return true;
}

std::pair<std::string, std::uint16_t> parse_proxy_server(const std::wstring& server, std::wostream& out) {
    const std::size_t colon = server.find(L':');
    const std::wstring host = colon == std::wstring::npos ? server : server.substr(0, colon);
    const std::wstring port_text = colon == std::wstring::npos ? server : server.substr(colon + 1);
    std::pair<std::string, std::uint16_t> result{to_narrow(host), 80};
    out << L"getting proxy port... ";
    if (!parse_u16(port_text, result.second)) {
        result.second = 80;
        out << L"\n***unable to transform port string from registry to number. Set to 80 **** \n";
    }
    out << L"done getting proxy port\n";
    return result;
}

unsigned classify_windows_version(bool virtual_desktop_manager, bool nt_platform, unsigned major,
                                  unsigned minor, unsigned build) {
    // Decides before the version numbers are looked at, so they do not matter when this flag is
    // set.
    if (virtual_desktop_manager) return windows_10;
    if (!nt_platform) return windows_other;
    if (major == 5) {
        if (minor == 0 && build == 2195) return windows_2000;
        if (minor != 0 && minor != 1) return windows_other;
        if (build == 2505) return windows_xp_prerelease;
        if (build == 2600) return windows_xp;
        return windows_other;
    }
    if (major == 6) {
        switch (minor) {
        case 1: return windows_7;
        case 2: return windows_8;
        case 3: return windows_81;
        default: return windows_vista;
        }
    }
    return windows_other;
}

std::wstring device_path_to_dos_path(const std::wstring& path, const dos_device_query& query) {
    // the first three pieces between backslashes: "", "Device", "HarddiskVolume2"
    std::size_t end = 0;
    // For "\Device\HarddiskVolume2\x" the end moves to 0, 7 and 23, so the prefix is the first 23
    // units. With fewer than three backslashes the whole path is the prefix.
    for (int pieces = 0; pieces < 3 && end != std::wstring::npos; ++pieces)
        end = path.find(L'\\', pieces == 0 ? 0 : end + 1);
    const std::wstring prefix = end == std::wstring::npos ? path : path.substr(0, end);

    std::wstring result;
    bool matched = false;
    // Runs on after a match: if two letters have the same target, the later letter is used.
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const std::wstring drive{letter, L':'};
        const std::optional<std::wstring> target = query(drive);
        if (!target || *target != prefix || prefix.empty()) continue;
        result = path;
        result.replace(result.find(prefix), prefix.size(), drive);
        matched = true;
    }
    if (matched) return result;

    result = path;
    static const std::wstring network = L"\\Device\\LanmanRedirector\\";
    const std::size_t at = result.find(network);
    if (at != std::wstring::npos) result.erase(at, network.size());
    return result;
}

} // namespace ds
