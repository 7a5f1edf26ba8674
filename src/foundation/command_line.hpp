#pragma once
// The command line as the program reads it: the run mode and, for the player, the recording's path.
#include <string>

namespace ds {

struct command_line_mode {
    bool player = false;
    bool support = false;
    bool autostart = false;
    std::wstring path; // the recording to open; may be empty in the player
};

// Removes every double quote from command_line in place, then picks the mode: exactly
// "autostart", exactly "tarvilo", or the player when the text holds "zvtrec" or the running
// executable's path holds "player" (the whole remaining text is then the path).
command_line_mode parse_command_line(std::wstring& command_line, bool player_executable);

// What follows the program's own name in a full command line (GetCommandLineW's): the name is
// quoted up to the next quote or runs to the first blank or tab; the blanks after it are skipped.
std::wstring command_line_arguments(const std::wstring& full_command_line);

} // namespace ds
