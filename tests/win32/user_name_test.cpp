/*
 * Checks the reported user name against GetUserNameW called directly, and that it is not empty.
 */
#include "foundation/strings.hpp"

#include <gtest/gtest.h>

#include <windows.h>

TEST(CurrentUserName, MatchesTheSystemsAnswer) {
    wchar_t name[256];
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(ds::current_user_name(), std::wstring(name));
    EXPECT_FALSE(ds::current_user_name().empty());
}
