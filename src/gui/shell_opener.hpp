#pragma once
// How the dialogs hand a link or a page to the shell: ds::shell_open, replaceable so that tests
// see what would be opened without starting a browser.
#include <functional>
#include <string>

namespace ds::gui {

using shell_opener = std::function<void(const std::wstring& target)>;

void open_in_shell(const std::wstring& target);
// Selects the file in an explorer window instead of opening it: the opener sees
// explorer /select,"<path>".
void show_in_folder(const std::wstring& path);
// returns the opener it replaces; an empty one restores ds::shell_open
shell_opener set_shell_opener(shell_opener opener);

} // namespace ds::gui
