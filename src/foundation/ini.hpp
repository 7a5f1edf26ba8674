#pragma once
// The access layer of "Zentrova.ini": the only code that touches the settings file. On Windows
// it goes through the private-profile functions; builds without Windows have no settings file
// (the folder is unknown: reads fail, writes do nothing).
#include <cstdint>
#include <optional>
#include <string>

namespace ds {

std::wstring ini_folder();
std::wstring ini_path(); // the folder followed by "\Zentrova.ini"; empty when the folder is unknown

std::wstring ini_read_string(const std::wstring& section, const std::wstring& key);
void ini_read_string_into(const std::wstring& section, const std::wstring& key, std::wstring& target);
void ini_read_narrow_string(const std::wstring& section, const std::wstring& key, std::string& target);
bool ini_read_int(const std::wstring& section, const std::wstring& key, std::int32_t& target);
void ini_write_string(const std::wstring& section, const std::wstring& key, const std::wstring& value);
void ini_write_narrow_string(const std::wstring& section, const std::wstring& key, const std::string& value);
void ini_write_int(const std::wstring& section, const std::wstring& key, std::int32_t value);
// removes the key from the file (nothing when the folder is unknown)
void ini_delete_key(const std::wstring& section, const std::wstring& key);

// The rules, free of Windows:
// no profile folder -> unknown; an executable path containing "portable" -> the executable's folder; else the profile
std::wstring ini_folder_from(const std::optional<std::wstring>& profile, const std::wstring& exe_path);
// optional sign and decimal digits within 32 bits, nothing else
bool ini_parse_int(const std::wstring& text, std::int32_t& value);

// Passwords are stored protected for the current Windows user, as text: "dpapi:" followed by the
// Base64 of the protected bytes. A stored value that does not unprotect is a plain password.
extern const wchar_t protected_prefix[];
std::wstring protect_password(const std::wstring& password);
std::wstring unprotect_password(const std::wstring& stored);
// the platform part: protects/unprotects bytes for this user (nothing where there is no such service)
std::optional<std::string> protect_bytes(const std::string& bytes);
std::optional<std::string> unprotect_bytes(const std::string& bytes);

} // namespace ds
