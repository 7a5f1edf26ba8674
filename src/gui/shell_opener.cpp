#include "gui/shell_opener.hpp"

#include "windows/system.hpp"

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

shell_opener set_shell_opener(shell_opener opener) {
    shell_opener before = std::move(current());
    current() = std::move(opener);
    return before;
}

} // namespace ds::gui
