// The user's language from the English name of the user locale's language.
#include "foundation/texts.hpp"

#include <vector>

#include <windows.h>

namespace ds::texts {

int language_index() {
    const int size = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, nullptr, 0);
    if (size <= 0) return language_from_name(std::wstring());
    std::vector<wchar_t> name(static_cast<std::size_t>(size) + 1, L'\0');
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, name.data(), size) <= 0)
        return language_from_name(std::wstring());
    return language_from_name(std::wstring(name.data()));
}

} // namespace ds::texts
