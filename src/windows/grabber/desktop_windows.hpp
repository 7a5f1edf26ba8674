#pragma once
// The facts of the desktop's top-level windows as the sharing rules need them: the window list,
// styles, rectangles, names and processes (cached per window and process), the shell's own
// windows, the modern-UI cloak through dwmapi, the virtual desktops of Windows 10, and whether a
// process still runs.
#include "engine/grabber/sharing_rules.hpp"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace ds {

grab::windows_family current_windows_family();

// The top-level windows, top of the z-order first: FindWindowExW on Windows 8 and later (at most
// 1000), EnumWindows before.
std::vector<HWND> build_hwnd_list(grab::windows_family family);

// dwmapi.dll from the system folder, whatever the environment says.
class dwm_library {
public:
    static dwm_library& instance();
    bool loaded() const { return get_attribute_ != nullptr; }
    const std::wstring& path() const { return path_; }
    // the cloaked attribute: a failing call counts as visible, 1, 2 and 4 as hidden;
    // throws "Kein Zugriff auf dwmapi!" without the function
    bool visible(HWND window) const;

private:
    dwm_library();
    using get_attribute_function = HRESULT(WINAPI*)(HWND, DWORD, PVOID, DWORD);
    std::wstring path_;
    get_attribute_function get_attribute_ = nullptr;
};

// The full path of a library in the system folder.
std::wstring system_library_path(const wchar_t* name);

// The query right the rules open processes with: the limited one on Vista to 8.1.
DWORD process_query_access();
// Exit code 259 (still active); a process that cannot be opened counts as gone.
bool process_still_runs(DWORD process_id, DWORD access);

class desktop_windows {
public:
    explicit desktop_windows(grab::windows_family family);
    ~desktop_windows();
    desktop_windows(const desktop_windows&) = delete;
    desktop_windows& operator=(const desktop_windows&) = delete;

    // every top-level window, top first; names and process only for the visible ones
    std::vector<grab::window_fact> facts();
    // what grab::pass_memory compares, and a snapshot's facts: facts() without the process, the
    // owners, class and executable
    std::vector<grab::window_fact> glance();
    // style and rectangle only, for the snapshots
    grab::window_snapshot snapshot();
    grab::window_handle foreground() const;
    grab::desktop_context context();
    std::wstring class_of(HWND window) const;
    grab::windows_family family() const { return family_; }

private:
    bool on_current_desktop(HWND window);
    // handle and style; the rectangle when the style may show the window; extended style, text
    // and virtual desktop when it is visible
    grab::window_fact glance_at(HWND window);

    grab::windows_family family_;
    DWORD query_access_;
    grab::window_record_cache records_;
    struct virtual_desktops;
    std::unique_ptr<virtual_desktops> desktops_;
};

} // namespace ds
