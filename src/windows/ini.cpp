// The settings file through the private-profile functions, and per-user password protection.
#include "foundation/ini.hpp"

#include "foundation/strings.hpp"
#include "windows/system.hpp"

#include <windows.h>
#include <wincrypt.h>

namespace ds {

// Returns whatever ini_folder_from makes of the profile directory and the path of the running
// executable. An empty result means there is no settings folder, and ini_path passes that on.
std::wstring ini_folder() {
    wchar_t profile[512];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, 512);
    // unset, or too long for the buffer: no settings folder (a cut path would be another folder)
    if (n == 0 || n >= 512) return ini_folder_from(std::nullopt, std::wstring());
    return ini_folder_from(std::wstring(profile, n), window_exe_name(GetCurrentProcessId()));
}

std::wstring ini_path() {
    const std::wstring folder = ini_folder();
    if (folder.empty()) return folder;
    return folder + (folder.back() == L'\\' ? L"" : L"\\") + L"Zentrova.ini";
}

namespace {
// False means only that there is no settings path. A missing section, key or file still returns
// true with an empty value, because the default handed to Windows is the empty string.
bool read_value(const std::wstring& section, const std::wstring& key, std::wstring& value) {
    const std::wstring path = ini_path();
    if (path.empty()) return false;
    std::wstring buffer(4096, L'\0');
    // The count returned leaves out the terminating NUL, so the resize cuts the buffer to the text
    // itself. A value longer than 4095 characters arrives cut to that length.
    const DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), L"", &buffer[0], 4096, path.c_str());
    buffer.resize(n);
    value = std::move(buffer);
    return true;
}

// A new file starts as UTF-16 with its byte-order mark, so that names outside the ANSI code page
// survive; the private-profile functions keep the encoding they find.
void make_unicode_file(const std::wstring& path) {
    // CREATE_NEW fails when the file exists, so calling this before every write cannot empty
    // settings already stored.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return; // exists already, or cannot be made: the write decides
    const unsigned char bom[] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, bom, sizeof bom, &written, nullptr);
    CloseHandle(file);
}

// A null value makes WritePrivateProfileStringW remove the key, which is how ini_delete_key works;
// an empty string keeps the key with nothing after it.
void write_value(const std::wstring& section, const std::wstring& key, const wchar_t* value) {
    const std::wstring path = ini_path();
    if (path.empty()) return;
    make_unicode_file(path);
    WritePrivateProfileStringW(section.c_str(), key.c_str(), value, path.c_str());
}
} // namespace

std::wstring ini_read_string(const std::wstring& section, const std::wstring& key) {
    std::wstring value;
    read_value(section, key, value);
    return value;
}

// The target keeps its old content only when there is no settings path; a missing key overwrites
// it with an empty string.
void ini_read_string_into(const std::wstring& section, const std::wstring& key, std::wstring& target) {
    std::wstring value;
    if (read_value(section, key, value)) target = std::move(value);
}

void ini_read_narrow_string(const std::wstring& section, const std::wstring& key, std::string& target) {
    std::wstring value;
    if (read_value(section, key, value)) target = to_narrow(value);
}

// On failure the target becomes 0, so a default placed there beforehand is lost. Callers that need
// to tell a stored 0 from no number must look at the return value.
bool ini_read_int(const std::wstring& section, const std::wstring& key, std::int32_t& target) {
    std::wstring value;
    if (read_value(section, key, value) && ini_parse_int(value, target)) return true;
    target = 0;
    return false;
}

void ini_write_string(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    write_value(section, key, value.c_str());
}

void ini_write_narrow_string(const std::wstring& section, const std::wstring& key, const std::string& value) {
    ini_write_string(section, key, to_wide(value));
}

void ini_write_int(const std::wstring& section, const std::wstring& key, std::int32_t value) {
    ini_write_string(section, key, std::to_wstring(value));
}

void ini_delete_key(const std::wstring& section, const std::wstring& key) { write_value(section, key, nullptr); }

std::optional<std::string> protect_bytes(const std::string& bytes) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    // Without the local-machine flag the result is tied to the current Windows user.
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail where it would otherwise show a prompt.
    if (!CryptProtectData(&in, L"Zentrova", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // Copied by length, since the protected bytes may contain zeros.
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

std::optional<std::string> unprotect_bytes(const std::string& bytes) {
    DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // This buffer holds the plain text, so it is wiped before LocalFree gives the memory back. The
    // returned string is a second plain copy, which the caller owns.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace ds
