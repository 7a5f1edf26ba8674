/*
 * Sends links and file selections to one replaceable opener, and to the real shell while that
 * opener is empty. The opener is state of the whole process, and nothing here locks it.
 */
#include "gui/shell_opener.hpp"

#include "foundation/exception.hpp"
#include "windows/system.hpp"

#include <shellapi.h>

namespace ds::gui {

namespace {
shell_opener& current() {
    static shell_opener opener;
    return opener;
}
} // namespace

void open_in_shell(const std::wstring& target) {
    if (current()) current()(target);
    else shell_open(target);
}

void show_in_folder(const std::wstring& path) {
    const std::wstring parameters = L"/select,\"" + path + L"\"";
    if (current()) {
        current()(L"explorer " + parameters);
        return;
    }
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters.c_str(), nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success by a value above 32; the handle is no real instance.
    if (reinterpret_cast<INT_PTR>(result) <= 32) throw ds::exception(L"The folder of the file could not be shown.");
}

shell_opener set_shell_opener(shell_opener opener) {
    shell_opener before = std::move(current());
    current() = std::move(opener);
    return before;
}

} // namespace ds::gui
