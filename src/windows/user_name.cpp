/*
 * Asks Windows for the current user's name, sizing the buffer by a first call; a failure gives an
 * empty string.
 */
#include "foundation/strings.hpp"

#include <vector>

#include <windows.h>

namespace ds {

std::wstring current_user_name() {
    DWORD size = 0;
    GetUserNameW(nullptr, &size); // asks for the length
    if (size == 0) return std::wstring();
    std::vector<wchar_t> buffer(size + 1);
    if (!GetUserNameW(buffer.data(), &size)) return std::wstring();
    return std::wstring(buffer.data());
}

} // namespace ds
