#pragma once
// The texts the user reads, in 30 process-wide groups, one per dialog or topic. Every group is
// filled once, with the column of the user's language, when the first text is asked for; an
// entry that does not exist in that language, or an index outside the group, gives "".
// Built and read on the GUI thread only.
#include <string>

namespace ds::texts {

enum language : int { german = 0, english = 1, french = 2, spanish = 3, russian = 4 };

// The language of the user's locale: 0 German, 1 English, 2 French (per platform; 1 natively).
int language_index();
// "German" 0, "English" 1, "French" 2, compared exactly; anything else is English.
int language_from_name(const std::wstring& english_language_name);

// Fills every group once with the column of language_index().
void build_all();
// Test hook: refills every group with the given column (0-4; anything else is English).
void build_all_for(int language);

std::wstring common_text(int index);
std::wstring recorder_text(int index);
std::wstring player_text(int index);
std::wstring login_dialog_text(int index);
std::wstring main_dialog_text(int index);
std::wstring app_choose_dialog_text(int index);
std::wstring file_transfer_text(int index);
std::wstring list_view_text(int index);
std::wstring error_occurred_text();
std::wstring update_dialog_text(int index);
std::wstring switch_view_request_text(int index);
// the group exists in German only: its German text, whatever the language
std::wstring switch_view_request_german_text(int index);
std::wstring connect_error_text(int index);
std::wstring outgoing_link_dialog_text(int index);
std::wstring delete_file_text(int index);
std::wstring close_session_dialog_text(int index);
std::wstring switch_view_text(int index);
std::wstring guest_navigation_text(int index);
std::wstring incoming_clipboard_dialog_text(int index);
std::wstring incoming_link_dialog_text(int index);
std::wstring outgoing_clipboard_dialog_text(int index);
std::wstring proxy_dialog_text(int index);
std::wstring receive_buffer_dialog_text(int index);
std::wstring user_joined_dialog_text(int index);
std::wstring leave_session_text(int index);
std::wstring receiving_data_text();
std::wstring control_monitor_text();
std::wstring open_link_error_text(int index);
std::wstring already_running_text(int index);
std::wstring connection_interrupted_text(int index);
std::wstring protocol_error_text(int index);

} // namespace ds::texts
