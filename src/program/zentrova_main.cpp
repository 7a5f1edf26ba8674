// The Windows entry of Zentrova.exe. The wide command line: the narrow one that WinMain gets
// loses every character outside the ANSI code page.
#include "program/windows_main.hpp"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const wchar_t* line = GetCommandLineW();
    return ds::run_program(line ? line : L"");
}
