#pragma once
// The process's start: the run mode from the command line, the process-wide preparations, the
// one-instance question, then the session player or the main controller for the whole run.
#include <string>

namespace ds {

// What every run needs before its first window, once the mode is known (the class icon depends
// on it): the window class, and the program's own message box for a link the shell cannot open.
void prepare_user_interface();
// runs the program; 0 unless a failure leaves it (then the caller reports it)
int windows_main(std::wstring& command_line);
// the executable's full path holds "player"
bool is_player_executable();
// a named mutex of this kind exists already (it is made and kept for the rest of the run)
bool is_already_running(bool player);
// the message and a line end to the wide standard error stream, the system cursors restored
bool report_exception(const std::wstring& message);
void restore_system_cursors();
// the whole start, failures reported: the process's exit code
int run_program(const std::wstring& full_command_line);

} // namespace ds
