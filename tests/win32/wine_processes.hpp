#pragma once
// What Linux knows of the processes a Windows program runs as under Wine, read through Wine's
// drive Z: (/proc): Wine's process times of another process are not its own.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace wine_processes {

inline std::string read_text(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// utime + stime, and the start time, of a Linux process; nothing when it is gone
inline std::optional<std::pair<std::uint64_t, std::uint64_t>> unix_times(const std::wstring& pid) {
    const std::string stat = read_text(L"Z:\\proc\\" + pid + L"\\stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    // from the state (field 3) on: utime 14, stime 15, starttime 22
    if (f.size() < 20) return std::nullopt;
    return std::make_pair(std::stoull(f[11]) + std::stoull(f[12]), std::stoull(f[19]));
}

// each Linux process by its pid, with the first word of its command line
template <class F> void each_unix_process(F f) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW(L"Z:\\proc\\*", &d);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = d.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::string line = read_text(L"Z:\\proc\\" + name + L"\\cmdline");
        f(name, line.substr(0, line.find('\0')));
    } while (FindNextFileW(h, &d));
    FindClose(h);
}

// the Linux processes running this program, oldest first
inline std::vector<std::wstring> unix_processes_of(const std::wstring& windows_path) {
    std::vector<std::pair<std::uint64_t, std::wstring>> found;
    each_unix_process([&](const std::wstring& pid, const std::string& command) {
        if (_wcsicmp(std::wstring(command.begin(), command.end()).c_str(), windows_path.c_str()) != 0) return;
        if (const auto t = unix_times(pid)) found.emplace_back(t->second, pid);
    });
    std::sort(found.begin(), found.end());
    std::vector<std::wstring> pids;
    for (const auto& f : found) pids.push_back(f.second);
    return pids;
}

// The wineserver of this run's prefix (the harness starts one for it), whose work for a program
// Windows would count as the program's own; the only one there is when none names the prefix.
inline std::optional<std::wstring> wineserver_of_prefix() {
    const char* own = std::getenv("WINEPREFIX");
    const std::string wanted = std::string("WINEPREFIX=") + (own ? own : "") + '\0';
    std::vector<std::wstring> servers, ours;
    each_unix_process([&](const std::wstring& pid, const std::string& command) {
        if (command.find("wineserver") == std::string::npos) return;
        servers.push_back(pid);
        const std::string environment = '\0' + read_text(L"Z:\\proc\\" + pid + L"\\environ");
        if (own && environment.find('\0' + wanted) != std::string::npos) ours.push_back(pid);
    });
    if (ours.size() == 1) return ours.front();
    if (ours.empty() && servers.size() == 1) return servers.front();
    return std::nullopt;
}

// the processor time a Linux process has taken, in clock ticks of 10 ms; 0 when it is gone
inline std::uint64_t cpu_ticks(const std::wstring& pid) {
    const auto t = unix_times(pid);
    return t ? t->first : 0;
}

// the system calls a Linux process has made (reads and writes of /proc/<pid>/io); 0 when it is gone
inline std::uint64_t system_calls(const std::wstring& pid) {
    std::istringstream io(read_text(L"Z:\\proc\\" + pid + L"\\io"));
    std::uint64_t n = 0;
    for (std::string key, value; io >> key >> value;)
        if (key == "syscr:" || key == "syscw:") n += std::stoull(value);
    return n;
}

} // namespace wine_processes
