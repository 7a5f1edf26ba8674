#pragma once
// The rules behind the system queries of the Windows layer, kept free of Windows so that both
// flavours test them: the system proxy string, the Windows version table, device paths.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace ds {

struct proxy_settings {
    std::string host;
    std::uint16_t port = 0;
    std::wstring user;
    std::wstring password;
};

// The system proxy as the proxy dialog shows it.
struct system_proxy_info {
    system_proxy_info(); // reads the registry (Windows); natively there is no system proxy
    bool found = false;
    std::string host;
    std::uint16_t port = 0;
};

// Optional sign, decimal digits, at most 65535; a minus negates modulo 65536.
bool parse_u16(const std::wstring& text, std::uint16_t& value);

// "ProxyServer" split at its first ':'. The port is taken from the text after it (the whole text
// without one); one that does not convert becomes 80. The progress lines go to `out`.
// Throws ds::exception when the host cannot be narrowed.
std::pair<std::string, std::uint16_t> parse_proxy_server(const std::wstring& server, std::wostream& out);

std::shared_ptr<proxy_settings> read_proxy_settings_from_registry();

enum windows_version_kind : unsigned {
    windows_2000 = 0,
    windows_xp_prerelease = 1,
    windows_xp = 2,
    windows_vista = 3,
    windows_7 = 4,
    windows_8 = 5,
    windows_81 = 6,
    windows_10 = 7,
    windows_other = 8,
};

unsigned classify_windows_version(bool virtual_desktop_manager, bool nt_platform, unsigned major,
                                  unsigned minor, unsigned build);

// The processors this process may run on (its affinity), 0 when the system does not say; from
// the platform layer.
unsigned usable_processors();

// Maps a drive name ("C:") to its first device target, or nothing.
using dos_device_query = std::function<std::optional<std::wstring>(const std::wstring& drive)>;
// "\Device\HarddiskVolume2\x\y.exe" -> "C:\x\y.exe" for the letter whose target is the prefix.
std::wstring device_path_to_dos_path(const std::wstring& path, const dos_device_query& query);

} // namespace ds
