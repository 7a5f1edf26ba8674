#include "program/windows_main.hpp"

#include "controllers/main_controller.hpp"
#include "foundation/command_line.hpp"
#include "foundation/config.hpp"
#include "foundation/critical_section.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "foundation/texts.hpp"
#include "gui/dialogs/message_box.hpp"
#include "gui/dialogs/save_recording.hpp"
#include "gui/dialogs/small_dialogs.hpp"
#include "gui/player/player_window.hpp"
#include "recorder/player/session_player.hpp"
#include "windows/engine_platforms.hpp"
#include "windows/registry.hpp"
#include "windows/system.hpp"
#include "windows/window.hpp"

#include <windows.h>

#include <iostream>
#include <stdexcept>

namespace ds {

namespace {
// the support password the settings have when the file names none of its own
const wchar_t* const builtin_support_password = settings::support_password.default_value;

const log_source& start_log() {
    static const log_source source(L"windows_main");
    return source;
}

void record_mode(const command_line_mode& mode) {
    config& settings = config::instance();
    if (mode.support) {
        settings.set_support_mode();
        settings.set_enable_user_joined_dialog(true);
        settings.set_disable_aero(false);
        debug_log() << L"Starting application in support mode\n";
        // every participant of a support session may steer the pointer: the password is its lock
        if (settings.support_password() == builtin_support_password)
            start_log().wlog(L"Support mode runs with the built-in support password; set SupportPassword in [Main] "
                             L"of the settings\n");
    } else if (mode.player) {
        settings.set_player_mode();
        debug_log() << L"Starting application in session player mode\n";
    } else if (mode.autostart) {
        settings.set_autostart_mode();
        settings.set_enable_user_joined_dialog(true);
        settings.set_disable_aero(false);
        debug_log() << L"Starting application in autostart mode\n";
    } else {
        debug_log() << L"Starting application in normal mode\n";
    }
}

// Yes or a closed box starts another one; No ends this one
bool another_instance_wanted(bool player) {
    const std::wstring caption = player ? texts::player_text(12) : texts::already_running_text(1);
    const std::wstring text = player ? texts::player_text(11) : texts::already_running_text(0);
    gui::dialogs::MessageBoxAdvanced box(caption, text, gui::dialogs::MessageBoxAdvanced::yes_no, true);
    return box.run() != gui::dialogs::result_no;
}
} // namespace

bool is_player_executable() { return window_exe_name(GetCurrentProcessId()).find(L"player") != std::wstring::npos; }

bool is_already_running(bool player) {
    const std::wstring name = player ? L"zentrova running in session player mode" : L"zentrova running";
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    const DWORD error = GetLastError();
    // never closed: the name must exist for as long as this process runs
    if (mutex) ReleaseMutex(mutex);
    return error == ERROR_ALREADY_EXISTS;
}

void restore_system_cursors() { SystemParametersInfoW(SPI_SETCURSORS, 0, nullptr, 0); }

bool report_exception(const std::wstring& message) {
    std::wcerr << message << L"\n";
    restore_system_cursors();
    return true;
}

namespace {

// the screen grabber, its control monitor and the pointer windows for a host; the window display,
// waiting behind the receiving dialog, for a guest; one input sink for both
void install_windows_platforms() {
    sp::session_recorder::install(sp::windows_recorder_platform());
    host_platform hosts = windows_host_platform();
    guest_platform guests = windows_guest_platform(gui::dialogs::receive_buffer_notice);
    guests.input = hosts.input;
    // the recorder once made (the recording bar makes it): where none can be, the engines do not
    // try again at every step
    hosts.recorder = guests.recorder = []() -> session_recorder_link* { return sp::session_recorder::existing(); };
    set_host_platform(std::move(hosts));
    set_guest_platform(std::move(guests));
}

} // namespace

void prepare_user_interface() {
    static const bool registered = (register_window_class(), true);
    (void)registered;
    gui::dialogs::report_shell_failures_in_message_box();
}

int windows_main(std::wstring& command_line) {
    const command_line_mode mode = parse_command_line(command_line, is_player_executable());
    if (is_windows_8() || is_windows_81() || is_windows_10()) config::instance().set_disable_aero(false);
    record_mode(mode);

    prepare_user_interface();
    critical_section_init();

    // the association is a convenience: without it the program still runs
    try {
        register_recording_file_type();
    } catch (const ds::exception& e) {
        start_log().elog(L"The recording file type could not be registered: " + e.message + L"\n");
    }

    if (!mode.autostart && is_already_running(mode.player) && !another_instance_wanted(mode.player)) return 0;

    if (mode.player) {
        sp::player_window platform;
        // a file named on the command line plays at once, also in the player's own executable;
        // only without one does the panel ask for it
        sp::session_player player(platform, mode.path, mode.path.empty());
        while (player.process()) pump_window_messages();
    } else {
        install_windows_platforms();
        hc::main_controller controller;
        controller.run();
    }
    // The process-wide lock stays: the connection manager's keepalive thread may take it until the
    // manager goes at exit.
    return 0;
}

int run_program(const std::wstring& full_command_line) {
    // the console's lines leave as they are written (a console or a pipe reads them as they come)
    flush_console_at_line_ends();
    std::wstring command_line = command_line_arguments(full_command_line);
    restore_system_cursors();
    try {
        return windows_main(command_line);
    } catch (const sp::recorder_exception& e) {
        try {
            gui::dialogs::MessageBoxAdvanced box(
                L"Defekte Datei", L"Dies ist keine Zentrova Aufnahme. Die Datei kann nicht wiedergegeben werden!\n",
                gui::dialogs::MessageBoxAdvanced::ok, true);
            box.run();
        } catch (const ds::exception& shown) {
            report_exception(shown.message);
        }
        report_exception(e.message);
    } catch (const ds::exception& e) {
        report_exception(e.message);
    } catch (const std::exception& e) {
        report_exception(to_wide(e.what()));
    } catch (...) {
        report_exception(L"random error");
    }
    return 1;
}

} // namespace ds
