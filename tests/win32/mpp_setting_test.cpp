// The collector's limit comes from the settings file of the profile folder: read when first
// needed, so a folder set before that counts. Its own executable: nothing else may read the
// settings first.
#include "engine/multipart.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

TEST(MppSetting, TheSettingsLimitReachesTheCollector) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"zv_mpp_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\Zentrova.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"Grabber", L"max_mpp_size", L"1234", file.c_str()));
    SetEnvironmentVariableW(L"USERPROFILE", folder.c_str());
    EXPECT_EQ(ds::multipart_collector::configured_size_limit(), 1234u);
    DeleteFileW(file.c_str());
    RemoveDirectoryW(folder.c_str());
}
