/*
 * Checks that the language index follows the user locale's language and that a text is taken from
 * that language's column.
 */
#include "foundation/texts.hpp"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::wstring locale_language() {
    wchar_t name[256] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SENGLANGUAGE, name, 256) <= 0) return std::wstring();
    return name;
}

TEST(LanguageIndex, FollowsTheUserLocalesLanguage) {
    const std::wstring name = locale_language();
    // Any other language, or a failed locale query with its empty name, falls to 1, the English
    // column.
    const int expected = name == L"German" ? 0 : name == L"French" ? 2 : 1;
    EXPECT_EQ(ds::texts::language_index(), expected) << testing::PrintToString(name);
}

TEST(LanguageIndex, FirstTextBuildsTheUsersColumn) {
    // nothing in this executable builds the tables before
    const wchar_t* yes[] = {L"Ja", L"Yes", L"Oui"};
    EXPECT_EQ(ds::texts::common_text(2), yes[ds::texts::language_index()]);
}

} // namespace
