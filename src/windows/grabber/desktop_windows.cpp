/*
 * Reads the desktop's top-level windows through Win32 and hands them to the sharing rules as plain
 * facts. A list of handles comes first; then one of three depths of reading runs over it: style
 * and rectangle only, a glance that adds text and virtual desktop, or the full facts with process,
 * class, executable and owner. Windows that are not visible stay in the results with their
 * remaining fields at the defaults, so the order of the list is kept whole. context() adds the
 * shell's windows and callbacks that ask the system only when a rule calls them.
 */
#include "windows/grabber/desktop_windows.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "windows/system.hpp"

#include <objbase.h>

#include <iostream>

namespace ds {

namespace {

constexpr const char* source_file = "windows\\grabber\\grabber";

grab::window_handle handle_of(HWND h) { return reinterpret_cast<grab::window_handle>(h); }
HWND hwnd_of(grab::window_handle h) { return reinterpret_cast<HWND>(h); }

// EnumWindows stops as soon as its callback returns FALSE, so this returns TRUE whatever the
// window. The list travels as the LPARAM and has to outlive the enumeration.
BOOL CALLBACK append_window(HWND window, LPARAM list) {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

std::wstring window_text(HWND window) {
    wchar_t text[512];
    const int n = GetWindowTextW(window, text, 512);
    return n > 0 ? std::wstring(text, static_cast<std::size_t>(n)) : std::wstring();
}

// The virtual desktop manager's interface (Windows 10).
struct virtual_desktop_manager : IUnknown {
    // COM calls these by their slot after IUnknown's three, so their order and signatures must
    // stay as they are, even for the two that are not called here.
    virtual HRESULT STDMETHODCALLTYPE IsWindowOnCurrentVirtualDesktop(HWND window, BOOL* on_current) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetWindowDesktopId(HWND window, GUID* desktop) = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveWindowToDesktop(HWND window, REFGUID desktop) = 0;
};
const CLSID clsid_virtual_desktop_manager = {0xaa509086, 0x5ca9, 0x4c25, {0x8f, 0x95, 0x58, 0x9d, 0x3c, 0x07, 0xb4, 0x8a}};
const IID iid_virtual_desktop_manager = {0xa5cd92ff, 0x29be, 0x454c, {0x8d, 0x04, 0xd8, 0x28, 0x79, 0xfb, 0x3f, 0x1b}};

} // namespace

grab::windows_family current_windows_family() {
    const unsigned v = windows_version();
    if (v == 7) return grab::windows_family::windows_10;
    if (v == 5 || v == 6) return grab::windows_family::windows_8;
    return grab::windows_family::before_8;
}

std::vector<HWND> build_hwnd_list(grab::windows_family family) {
    std::vector<HWND> list;
    if (family != grab::windows_family::before_8) {
        // Each window found is the starting point of the next search, which walks down the z-order
        // until null comes back. Windows can change places between two calls and turn up again;
        // the cap of 1000 ends the walk even then.
        HWND w = nullptr;
        while (list.size() < 1000 && (w = FindWindowExW(nullptr, w, nullptr, nullptr)) != nullptr) list.push_back(w);
        return list;
    }
    // A failure is only logged: the windows collected up to then are still returned.
    if (!EnumWindows(&append_window, reinterpret_cast<LPARAM>(&list)))
        logger::instance().error_at(source_file, __func__, __LINE__) << "EnumWindows failed\n";
    return list;
}

std::wstring system_library_path(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    // On success the result is the length without the terminator; with too small a buffer it is
    // the size needed, hence the upper bound as well as the test for 0.
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return (n > 0 && n < MAX_PATH ? std::wstring(folder, n) : std::wstring()) + L"\\" + name;
}

dwm_library& dwm_library::instance() {
    static dwm_library library;
    return library;
}

dwm_library::dwm_library() : path_(system_library_path(L"dwmapi.dll")) {
    // The module is not freed again in this class, so the function pointer taken from it stays
    // valid while the process runs.
    const HMODULE module = LoadLibraryW(path_.c_str());
    if (!module) {
        logger::instance().error_at(source_file, __func__, __LINE__) << L"LoadLibrary " << path_ << L" failed\n!)";
        return;
    }
    get_attribute_ = reinterpret_cast<get_attribute_function>(
        reinterpret_cast<void*>(GetProcAddress(module, "DwmGetWindowAttribute")));
    if (!get_attribute_) logger::instance().error_at(source_file, __func__, __LINE__) << "ERROR: GetProcAdress failed!\n!)";
}

bool dwm_library::visible(HWND window) const {
    if (!get_attribute_) throw ds::exception(L"Kein Zugriff auf dwmapi!");
    DWORD cloaked = 0;
    if (FAILED(get_attribute_(window, 14, &cloaked, sizeof cloaked))) return true;
    // Compared as whole values, not as bits: 0 gives true, 2 gives false.
    return !(cloaked == 1 || cloaked == 2 || cloaked == 4);
}

DWORD process_query_access() {
    const unsigned v = windows_version();
    return (v >= 3 && v <= 6) ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION;
}

bool process_still_runs(DWORD process_id, DWORD access) {
    const HANDLE process = OpenProcess(access, FALSE, process_id);
    if (!process) return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

struct desktop_windows::virtual_desktops {
    bool com = false;
    virtual_desktop_manager* manager = nullptr;
    virtual_desktops() {
        // S_FALSE, for COM already initialised on this thread, counts as success and needs its own
        // CoUninitialize. When the thread already runs in another mode the call fails and must not
        // be balanced, which is what `com` remembers; the manager is asked for either way.
        com = SUCCEEDED(CoInitialize(nullptr));
        if (FAILED(CoCreateInstance(clsid_virtual_desktop_manager, nullptr, CLSCTX_INPROC_SERVER, iid_virtual_desktop_manager,
                                    reinterpret_cast<void**>(&manager))))
            manager = nullptr;
    }
    ~virtual_desktops() {
        // The interface has to go before COM does, and on the thread that constructed this object,
        // because CoInitialize counts per thread.
        if (manager) manager->Release();
        if (com) CoUninitialize();
    }
};

desktop_windows::desktop_windows(grab::windows_family family) : family_(family), query_access_(process_query_access()) {
    if (family_ == grab::windows_family::windows_10) desktops_ = std::make_unique<virtual_desktops>();
}

// Defined here because virtual_desktops is complete only in this file, and unique_ptr needs the
// complete type to delete it.
desktop_windows::~desktop_windows() = default;

bool desktop_windows::on_current_desktop(HWND window) {
    // without the manager every window counts as on the current desktop
    if (!desktops_ || !desktops_->manager) return true;
    BOOL on = TRUE;
    if (FAILED(desktops_->manager->IsWindowOnCurrentVirtualDesktop(window, &on))) return true;
    return on != FALSE;
}

std::wstring desktop_windows::class_of(HWND window) const {
    wchar_t name[256];
    const int n = GetClassNameW(window, name, 256);
    return n > 0 ? std::wstring(name, static_cast<std::size_t>(n)) : std::wstring(L"unknown :-(");
}

grab::window_fact desktop_windows::glance_at(HWND h) {
    grab::window_fact f;
    f.handle = handle_of(h);
    f.style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_STYLE));
    // each read asks the window system: a window that cannot show is not read further
    if (!grab::may_be_visible(f.style)) return f;
    RECT r{};
    // If the rectangle cannot be read, for instance because the window has just gone, bounds keeps
    // its default and visible() decides on that.
    if (GetWindowRect(h, &r)) f.bounds = rect(r.left, r.top, r.right, r.bottom);
    if (!f.visible()) return f;
    f.ex_style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_EXSTYLE));
    // the text changes while a window lives: read it every time
    f.title = window_text(h);
    if (family_ == grab::windows_family::windows_10) f.on_current_desktop = on_current_desktop(h);
    return f;
}

std::vector<grab::window_fact> desktop_windows::glance() {
    std::vector<grab::window_fact> out;
    for (HWND h : build_hwnd_list(family_)) out.push_back(glance_at(h));
    return out;
}

std::vector<grab::window_fact> desktop_windows::facts() {
    std::vector<grab::window_fact> out;
    for (HWND h : build_hwnd_list(family_)) {
        grab::window_fact f = glance_at(h);
        if (f.visible()) {
            DWORD pid = 0;
            GetWindowThreadProcessId(h, &pid);
            // Windows reuses handles, so the process id goes into the lookup with the handle: a
            // new process's window under an old handle does not get the old names. The lambda
            // reads class and executable for a new record, while glance_at reads the title every
            // time.
            const grab::window_record& record = records_.get(f.handle, pid, [this](grab::window_handle w, std::uint32_t p) {
                grab::window_record rec;
                wchar_t name[256];
                const int n = GetClassNameW(hwnd_of(w), name, 256);
                if (n > 0) {
                    rec.class_name.assign(name, static_cast<std::size_t>(n));
                } else {
                    rec.class_name = L"unknown :-(";
                    logger::instance().error_at(source_file, __func__, __LINE__)
                        << "void ds::grabber::insert_extended_window_info(const HWND hwnd) failed!\n";
                }
                rec.exe_path = window_exe_name(p);
                return rec;
            });
            f.process_id = pid;
            f.class_name = record.class_name;
            f.exe_path = record.exe_path;
            // For a popup GetParent returns the owner, for an overlapped top-level window null, so
            // parent and owner can be the same handle.
            f.parent = handle_of(GetParent(h));
            f.owner = handle_of(GetWindow(h, GW_OWNER));
        }
        out.push_back(std::move(f));
    }
    return out;
}

grab::window_snapshot desktop_windows::snapshot() {
    std::vector<grab::window_fact> list;
    for (HWND h : build_hwnd_list(family_)) {
        grab::window_fact f;
        f.handle = handle_of(h);
        f.style = static_cast<std::uint32_t>(GetWindowLongW(h, GWL_STYLE));
        RECT r{};
        if (grab::may_be_visible(f.style) && GetWindowRect(h, &r)) f.bounds = rect(r.left, r.top, r.right, r.bottom);
        list.push_back(f);
    }
    return grab::snapshot_of(list);
}

grab::window_handle desktop_windows::foreground() const { return handle_of(GetForegroundWindow()); }

grab::desktop_context desktop_windows::context() {
    grab::desktop_context c;
    c.family = family_;
    c.foreground = foreground();
    c.tray = handle_of(FindWindowW(L"Shell_TrayWnd", nullptr));
    HWND start = FindWindowW(L"DV2ControlHost", nullptr);
    if (!start) start = FindWindowW(L"BaseBar", nullptr);
    c.start_menu = handle_of(start);
    c.program_manager = handle_of(FindWindowW(L"Progman", L"Program Manager"));
    const grab::windows_family family = family_;
    // The callbacks capture values, not `this`, so the context may outlive the object that made
    // it. This one throws before Windows 8, and through dwm_library when the dwmapi function could
    // not be loaded.
    c.modern_ui_visible = [family](grab::window_handle w) {
        if (family == grab::windows_family::before_8)
            throw ds::exception(L"Called is_visible_modern_ui_window but this is not windows!");
        return dwm_library::instance().visible(hwnd_of(w));
    };
    const DWORD access = query_access_;
    c.process_alive = [access](std::uint32_t pid) { return process_still_runs(pid, access); };
    c.shell_popup_seen = [](grab::window_handle w) {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd_of(w), nullptr), &info))
            logger::instance().debug_at(source_file, __func__, __LINE__) << "GetGUIThreadInfo(idThread, &lpgui); failed!!\n";
    };
    return c;
}

} // namespace ds
