/*
 * Gathers questions to and requests of Windows: opening files through the shell, judging file
 * types, turning error codes into text, naming the executable of a process, and telling the
 * Windows version. A window's executable is found by way of its process id; the path then comes
 * from one of two psapi functions, resolved once, and a device path is translated to a drive
 * letter. The version decides which access right is asked for on the process. The replaceable
 * message box and the psapi pointers are the only state kept between calls.
 */
#include "windows/system.hpp"

#include "foundation/exception.hpp"
#include "foundation/system_info.hpp"
#include "foundation/texts.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <iostream>
#include <mutex>

namespace ds {

namespace {

// A function-local static, so the default box is there on first use, even during static
// initialization.
message_box_function& message_box() {
    static message_box_function box = [](const std::wstring& caption, const std::wstring& message) {
        MessageBoxW(nullptr, message.c_str(), caption.c_str(), MB_OK | MB_TASKMODAL);
    };
    return box;
}

} // namespace

message_box_function set_message_box_function(message_box_function f) {
    message_box_function before = message_box();
    message_box() = std::move(f);
    return before;
}

void shell_execute(const std::wstring& verb, const std::wstring& file) {
    const HINSTANCE result = ShellExecuteW(nullptr, verb.c_str(), file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success with a value above 32, not with a real handle. An empty
    // function set as message box silences the failure.
    if (reinterpret_cast<INT_PTR>(result) <= 32 && message_box())
        message_box()(texts::open_link_error_text(1), texts::open_link_error_text(0));
}

void shell_open(const std::wstring& file) { shell_execute(L"open", file); }

bool shell_calls_type_dangerous(const std::wstring& type) { return AssocIsDangerous(type.c_str()) != FALSE; }

bool shell_opens_type(const std::wstring& type) {
    if (type.empty()) return false;
    for (const ASSOCSTR what : {ASSOCSTR_COMMAND, ASSOCSTR_DELEGATEEXECUTE}) {
        // asked for its length only: S_FALSE with the length when there is one
        DWORD length = 0;
        const HRESULT result = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN, what, type.c_str(), nullptr, nullptr, &length);
        // The length counts the terminator, so 1 means an empty string: an association that names
        // nothing.
        if (SUCCEEDED(result) && length > 1) return true;
    }
    return false;
}

std::wstring system_error_text(DWORD code) {
    wchar_t buffer[256];
    // IGNORE_INSERTS leaves placeholders such as %1 in the text, since no arguments are passed for
    // them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                   buffer, 256, nullptr);
    if (n == 0) throw ds::exception(L"FormatMessage() failed!");
    return std::wstring(buffer, n);
}

// To be called right after the failing function, before another call replaces the thread's last
// error.
std::wstring last_error_text() { return system_error_text(GetLastError()); }

std::wstring exe_name_of_window(HWND window) {
    DWORD pid = 0;
    // For an invalid window pid stays 0, which OpenProcess refuses, so the caller gets the error
    // text of window_exe_name().
    GetWindowThreadProcessId(window, &pid);
    return window_exe_name(pid);
}

namespace {

using image_name_function = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);
using module_name_function = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

struct psapi_functions {
    image_name_function image_name = nullptr;
    module_name_function module_name = nullptr;
};

const psapi_functions& psapi() {
    static const psapi_functions functions = [] {
        psapi_functions f;
        // from the system folder only: a path built from the environment can be redirected
        wchar_t folder[MAX_PATH];
        const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
        const std::wstring path = (n > 0 && n < MAX_PATH ? std::wstring(folder, n) : std::wstring()) + L"\\psapi.dll";
        // Never freed, because the function pointers taken from it are used until the program
        // ends.
        const HMODULE module = LoadLibraryW(path.c_str());
        if (!module) {
            std::wcerr << L"LoadLibrary " << path << L" failed\n!)";
            return f;
        }
        f.image_name = reinterpret_cast<image_name_function>(
            reinterpret_cast<void*>(GetProcAddress(module, "GetProcessImageFileNameW")));
        if (!f.image_name) {
            std::wcerr << L"ERROR: GetProcAdress failed! This is normaly under,\n"
                       << L"  Win2K. Win2K don't has the needet function. We use"
                       << L"  from now on (GetModuleFileNameEx insteed of\n"
                       << L"  GetProcessImageFileNameW) !\n!)";
            SetLastError(0);
            f.module_name = reinterpret_cast<module_name_function>(
                reinterpret_cast<void*>(GetProcAddress(module, "GetModuleFileNameExW")));
        }
        return f;
    }();
    return functions;
}

} // namespace

std::wstring window_exe_name(DWORD process_id) {
    const psapi_functions& f = psapi();
    DWORD access = PROCESS_QUERY_INFORMATION;
    const unsigned version = windows_version();
    if (version >= 3 && version <= 6) access = PROCESS_QUERY_LIMITED_INFORMATION;
    // GetModuleFileNameExW reads the other process's memory and so needs PROCESS_VM_READ, whatever
    // the version chose above.
    if (!f.image_name) access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    const HANDLE process = OpenProcess(access, FALSE, process_id);
    if (!process) {
        std::wcerr << L"ERROR: OpenProcess failed in window_exe_name(DWORD pid)\n";
        return L"ERROR: OpenProcess failed";
    }
    wchar_t path[1024];
    // Stays 0 when neither function was found, which then ends in the same error as a failed call.
    DWORD n = 0;
    if (f.image_name) n = f.image_name(process, path, 1024);
    else if (f.module_name) n = f.module_name(process, nullptr, path, 1024);
    CloseHandle(process);
    // A result that fills the buffer may be cut off and is treated as a failure.
    if (n == 0 || n >= 1024) {
        std::wcerr << L"ERROR: GetModuleFileNameEx or GetProcessImageFileNameW failed\n";
        return L"ERROR: GetModuleFileNameEx failed";
    }
    const std::wstring result(path, n);
    // GetProcessImageFileNameW answers in device form, such as \Device\HarddiskVolume2\x.exe; the
    // other function already gives a drive letter.
    return f.image_name ? device_path_to_dos_path(result) : result;
}

std::wstring device_path_to_dos_path(const std::wstring& path) {
    return device_path_to_dos_path(path, [](const std::wstring& drive) -> std::optional<std::wstring> {
        wchar_t target[512];
        // 511 keeps the last element free for the terminator set below.
        if (QueryDosDeviceW(drive.c_str(), target, 511) == 0) return std::nullopt;
        target[511] = L'\0';
        return std::wstring(target); // the first of the NUL-separated targets
    });
}

namespace {
// The virtual desktop manager, which exists from Windows 10 on.
const CLSID clsid_virtual_desktop_manager = {0xaa509086, 0x5ca9, 0x4c25, {0x8f, 0x95, 0x58, 0x9d, 0x3c, 0x07, 0xb4, 0x8a}};
const IID iid_virtual_desktop_manager = {0xa5cd92ff, 0x29be, 0x454c, {0x8d, 0x04, 0xd8, 0x28, 0x79, 0xfb, 0x3f, 0x1b}};

bool virtual_desktop_manager_exists() {
    const HRESULT init = CoInitialize(nullptr);
    IUnknown* manager = nullptr;
    const HRESULT hr = CoCreateInstance(clsid_virtual_desktop_manager, nullptr, CLSCTX_INPROC_SERVER,
                                        iid_virtual_desktop_manager, reinterpret_cast<void**>(&manager));
    if (SUCCEEDED(hr) && manager) manager->Release();
    // S_FALSE, COM already open on this thread, counts as success and must be balanced too; after
    // RPC_E_CHANGED_MODE nothing may be closed.
    if (SUCCEEDED(init)) CoUninitialize();
    return SUCCEEDED(hr) && manager;
}
} // namespace

unsigned windows_version() {
    // Asked first because GetVersionExW reports an older version on Windows 10 to programs whose
    // manifest does not name it.
    if (virtual_desktop_manager_exists()) return windows_10;
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) throw ds::exception(L"GetVersionEx() failed!");
    return classify_windows_version(false, info.dwPlatformId == VER_PLATFORM_WIN32_NT, info.dwMajorVersion,
                                    info.dwMinorVersion, info.dwBuildNumber);
}

unsigned usable_processors() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned n = 0;
    // Each turn clears the lowest set bit, so the turns count the processors this process may use:
    // 1011, 1010, 1000, 0 gives 3.
    for (; process; process &= process - 1) ++n;
    return n;
}

} // namespace ds
