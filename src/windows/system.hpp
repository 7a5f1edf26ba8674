#pragma once
// Shell, what the shell says of a file type, the system's error texts, the executable behind a process or window, and the Windows
// version on which several behaviours depend.
#include <windows.h>

#include <functional>
#include <string>

namespace ds {

void shell_execute(const std::wstring& verb, const std::wstring& file);
void shell_open(const std::wstring& file);

// How shell_execute shows its failure (caption, message): the program's start puts its own
// message box here; until then a plain modal system message box.
using message_box_function = std::function<void(const std::wstring& caption, const std::wstring& message)>;
message_box_function set_message_box_function(message_box_function f);

// What the shell says of a file type (".pdf"): whether its own check (AssocIsDangerous) calls the
// type dangerous, and whether an association opens it (a command or a handler for its default
// verb; the "Unknown" fallback, which only offers to choose a program, does not count).
bool shell_calls_type_dangerous(const std::wstring& type);
bool shell_opens_type(const std::wstring& type);

std::wstring system_error_text(DWORD code);
std::wstring last_error_text();

std::wstring exe_name_of_window(HWND window);
// never throws: failures come back as "ERROR: OpenProcess failed" / "ERROR: GetModuleFileNameEx failed"
std::wstring window_exe_name(DWORD process_id);
std::wstring device_path_to_dos_path(const std::wstring& path);

unsigned windows_version(); // asked afresh every time
inline bool is_windows_vista() { return windows_version() == 3; }
inline bool is_windows_7() { return windows_version() == 4; }
inline bool is_windows_8() { return windows_version() == 5; }
inline bool is_windows_81() { return windows_version() == 6; }
inline bool is_windows_8_or_81() {
    const unsigned v = windows_version();
    return v == 5 || v == 6;
}
inline bool is_windows_10() { return windows_version() == 7; }

} // namespace ds
