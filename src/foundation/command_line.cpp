/*
 * Cuts the program's name off a full command line and turns the remaining text into a run mode,
 * testing the exact words before the player rule.
 */
#include "foundation/command_line.hpp"

#include "foundation/logging.hpp"

#include <algorithm>

namespace ds {

command_line_mode parse_command_line(std::wstring& command_line, bool player_executable) {
    debug_log() << L"COMMAND LINE IS: " << command_line.c_str() << L"\n";
    command_line.erase(std::remove(command_line.begin(), command_line.end(), L'"'), command_line.end());
    command_line_mode mode;
    // exact and case-sensitive: a trailing blank or a capital letter is a normal start
    if (command_line == L"autostart") {
        mode.autostart = true;
    } else if (command_line == L"tarvilo") {
        mode.support = true;
    } else if (command_line.find(L"zvtrec") != std::wstring::npos || player_executable) {
        // Reached only when neither exact word matched, so a player executable given "autostart"
        // still gets autostart mode.
        mode.player = true;
        mode.path = command_line;
    }
    return mode;
}

std::wstring command_line_arguments(const std::wstring& full) {
    std::size_t i = 0;
    if (!full.empty() && full[0] == L'"') {
        const std::size_t end = full.find(L'"', 1);
        // Without a closing quote the whole text counts as the name, and the result is empty.
        i = end == std::wstring::npos ? full.size() : end + 1;
    } else {
        while (i < full.size() && full[i] != L' ' && full[i] != L'\t') ++i;
    }
    while (i < full.size() && (full[i] == L' ' || full[i] == L'\t')) ++i;
    return full.substr(i);
}

} // namespace ds
