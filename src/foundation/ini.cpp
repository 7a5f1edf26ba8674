/*
 * Holds the settings rules that need no platform call: choosing the folder, parsing integers and
 * turning passwords into storable text. A password goes through UTF-16LE bytes, protect_bytes and
 * Base64, then gets the prefix; reading undoes these steps in reverse and returns the stored text
 * unchanged if one fails.
 */
#include "foundation/ini.hpp"

#include "foundation/base64.hpp"

namespace ds {

const wchar_t protected_prefix[] = L"dpapi:";

std::wstring ini_folder_from(const std::optional<std::wstring>& profile, const std::wstring& exe_path) {
    if (!profile) return std::wstring();
    // portable: beside the executable, not the current folder, which a file dialog can change
    if (exe_path.find(L"portable") != std::wstring::npos) {
        const std::size_t slash = exe_path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? std::wstring(L".\\") : exe_path.substr(0, slash + 1);
    }
    return *profile;
}

bool ini_parse_int(const std::wstring& text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // Refuses both an empty text and a lone sign.
    if (i == text.size()) return false;
    std::int64_t n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        n = n * 10 + (text[i] - L'0');
        // Tested at each digit, so n cannot overflow however long the text is. 2147483648 passes
        // here because it is valid after a minus; the range check below refuses it without one.
        if (n > std::int64_t(1) << 31) return false;
    }
    if (negative) n = -n;
    if (n > INT32_MAX || n < INT32_MIN) return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

namespace {
// UTF-16LE bytes, the form the protection service gets on every platform
std::string utf16le_bytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (wchar_t c : text) {
        const auto u = static_cast<std::uint32_t>(c) & 0xFFFF;
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::wstring from_utf16le(const std::string& bytes) {
    std::wstring out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return out;
}
} // namespace

std::wstring protect_password(const std::wstring& password) {
    if (password.empty()) return std::wstring();
    const std::optional<std::string> blob = protect_bytes(utf16le_bytes(password));
    if (!blob) return std::wstring(); // never store it in clear
    const std::string text = base64_encode(*blob);
    return protected_prefix + std::wstring(text.begin(), text.end());
}

std::wstring unprotect_password(const std::wstring& stored) {
    const std::wstring prefix = protected_prefix;
    if (stored.compare(0, prefix.size(), prefix) != 0) return stored;
    std::string text;
    for (std::size_t i = prefix.size(); i < stored.size(); ++i) {
        // Base64 is pure ASCII, so another character means a plain password that merely begins
        // with the prefix.
        if (stored[i] > 127) return stored;
        text += static_cast<char>(stored[i]);
    }
    const auto blob = base64_decode(text);
    if (!blob) return stored;
    const auto plain = unprotect_bytes(std::string(blob->begin(), blob->end()));
    // An odd number of bytes cannot be whole UTF-16 units.
    if (!plain || plain->size() % 2 != 0) return stored;
    return from_utf16le(*plain);
}

} // namespace ds
