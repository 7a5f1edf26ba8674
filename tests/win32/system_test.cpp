// Registry, system proxy, shell, error texts, executable names and the Windows version, for real.
#include "controller_common/file_types.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/system_info.hpp"
#include "foundation/texts.hpp"
#include "windows/registry.hpp"
#include "windows/system.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

namespace reg = ds::system::registry;

namespace {

// For comparing paths: Windows ignores case in file names, and two system calls may spell the same
// path differently.
std::wstring lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The null module stands for the executable of this process, which gives an expected value that
// does not come from the code under test.
std::wstring own_module_path() {
    wchar_t path[1024];
    const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    return std::wstring(path, n);
}

// An empty name asks for the key's unnamed default value, which is where the shell looks for file
// types and commands. A missing key or value throws registry_exception instead of giving an empty
// string.
std::wstring default_value(const std::wstring& path) {
    return reg::key(path).query(L"").as_string();
}

TEST(Registry, MaskAndKindTables) {
    EXPECT_EQ(reg::to_access_mask(0), static_cast<REGSAM>(KEY_ALL_ACCESS));
    EXPECT_EQ(reg::to_access_mask(7), static_cast<REGSAM>(KEY_READ));
    EXPECT_EQ(reg::to_access_mask(11), static_cast<REGSAM>(KEY_WRITE));
    // The nearest indexes outside the table on either side; 0 and 11 above are its ends. The try
    // block is there because the message is checked too, which EXPECT_THROW cannot do.
    for (int bad : {-1, 12}) {
        try {
            reg::to_access_mask(bad);
            ADD_FAILURE() << bad;
        } catch (const reg::registry_exception& e) {
            EXPECT_EQ(e.message, L"Unknown security mask specified");
        }
    }
    // Kinds have a numbering of their own and must not be mixed with the REG_ constants: REG_SZ is
    // 1 but its kind is 10, REG_MULTI_SZ is 7 but its kind is 6. A type outside the table throws.
    EXPECT_EQ(reg::to_data_kind(REG_SZ), 10);
    EXPECT_EQ(reg::to_data_kind(REG_MULTI_SZ), 6);
    EXPECT_EQ(reg::to_data_kind(REG_QWORD), 8);
    EXPECT_THROW(reg::to_data_kind(REG_RESOURCE_LIST), reg::registry_exception);
}

// Gives each process a key of its own under the current user. Values are written through the raw
// handle and read through reg::key, so malformed data can be stored and a mistake in the wrapper
// cannot hide itself.
struct ScratchKey : ::testing::Test {
    std::wstring path = L"Software\\ZentrovaTest\\" + std::to_wstring(GetCurrentProcessId());
    HKEY raw = nullptr;
    void SetUp() override {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(raw);
        RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    // Size is in bytes and goes to the registry as given, with no terminator added. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void set(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(raw, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
};

TEST_F(ScratchKey, ValuesAreHeldByKind) {
    const DWORD number = 0x01020304;
    const unsigned long long big = 0x1122334455667788ull;
    const unsigned char bytes[] = {1, 2, 0, 255};
    // The literal's own terminator follows the written \0, so the data ends in two nulls, as a
    // REG_MULTI_SZ needs: 9 units, 18 bytes.
    const wchar_t multi[] = L"one\0two\0";
    // Four bytes without a terminator. The registry stores them like that, so the reader must go
    // by the size and not look for a null.
    const wchar_t unterminated[] = {L'a', L'b'};
    set(L"n", REG_DWORD, &number, 4);
    set(L"q", REG_QWORD, &big, 8);
    set(L"b", REG_BINARY, bytes, 4);
    set(L"m", REG_MULTI_SZ, multi, sizeof multi);
    set(L"s", REG_SZ, L"text", 10);
    set(L"u", REG_SZ, unterminated, sizeof unterminated);
    set(L"short", REG_DWORD, bytes, 2);

    reg::key k(path);
    EXPECT_EQ(k.query(L"n").as_number(), number);
    // The kind from the table above: REG_DWORD is kind 2.
    EXPECT_EQ(k.query(L"n").kind(), 2);
    EXPECT_EQ(k.query(L"q").as_number64(), big);
    EXPECT_EQ(k.query(L"b").as_bytes(), (std::vector<unsigned char>{1, 2, 0, 255}));
    EXPECT_EQ(k.query(L"m").as_strings(), (std::vector<std::wstring>{L"one", L"two"}));
    // The second argument is the kind the caller insists on. The same value asked for as 10 is
    // returned and as 2 throws, two lines further down.
    EXPECT_EQ(k.query(L"s", 10).as_string(), L"text");
    EXPECT_EQ(k.query(L"u").as_string(), L"ab");
    // Nothing is converted between kinds: asking a string for its number throws.
    EXPECT_THROW(k.query(L"s").as_number(), reg::registry_exception);
    EXPECT_THROW(k.query(L"s", 2), reg::registry_exception);
    EXPECT_THROW(k.query(L"short"), reg::registry_exception); // too short for a number: no overread
    try {
        k.query(L"missing");
        ADD_FAILURE();
    } catch (const reg::registry_exception& e) {
        EXPECT_EQ(e.message, reg::error_text(ERROR_FILE_NOT_FOUND)); // the code the call returned
    }
    k.close();
    // A missing key is reported by the constructor, so a reg::key that exists was opened.
    EXPECT_THROW(reg::key(path + L"\\no\\such"), reg::registry_exception);
}

TEST(Registry, RecordingFileAssociation) {
    try {
        ds::register_recording_file_type();
        ds::register_recording_file_type(); // every start: idempotent
    } catch (const ds::exception& e) {
        FAIL() << std::string(e.message.begin(), e.message.end());
    }
    // The registered texts are compared with this spelling letter for letter; only the check
    // against the module path ignores case.
    const std::wstring exe = ds::window_exe_name(GetCurrentProcessId());
    EXPECT_EQ(lower(exe), lower(own_module_path()));
    EXPECT_EQ(default_value(L"Software\\Classes\\.zvtrec"), L"zvtrecfile");
    // Both the program and %1 are in quotes, so that paths with spaces arrive as one argument. In
    // the icon entry the index stays outside the quotes; it counts from 0, so 1 is the second
    // icon.
    EXPECT_EQ(default_value(L"Software\\Classes\\zvtrecfile\\shell\\open\\command"), L"\"" + exe + L"\" \"%1\"");
    EXPECT_EQ(default_value(L"Software\\Classes\\zvtrecfile\\DefaultIcon"), L"\"" + exe + L"\",1");
}

TEST(SystemProxy, FromInternetSettings) {
    const wchar_t* settings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, settings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    // Sets the two values the proxy lookup depends on. Without a server the value is deleted, or
    // the one from the previous case would still be found.
    const auto put = [&](DWORD enable, const wchar_t* server) {
        RegSetValueExW(k, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enable), 4);
        if (server)
            RegSetValueExW(k, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server),
                           static_cast<DWORD>((wcslen(server) + 1) * 2));
        else
            RegDeleteValueW(k, L"ProxyServer");
    };
    // Port 80 stands in when the port is missing, empty after the colon or too large, so 70000
    // does not wrap to 4464. With ProxyEnable at 0 a stored server is ignored. The last case must
    // end as "not found" and not as an exception.
    struct {
        DWORD enable;
        const wchar_t* server;
        bool found;
        const char* host;
        std::uint16_t port;
    } const cases[] = {
        {1, L"proxy.lan:8080", true, "proxy.lan", 8080}, {1, L"proxy.lan", true, "proxy.lan", 80},
        {1, L"proxy.lan:", true, "proxy.lan", 80},       {1, L"proxy.lan:70000", true, "proxy.lan", 80},
        {0, L"proxy.lan:8080", false, "", 0},            {1, nullptr, false, "", 0}, // enabled, no server: a registry failure
    };
    for (const auto& c : cases) {
        put(c.enable, c.server);
        // The constructor does the reading, so the object is made anew after each put.
        const ds::system_proxy_info info;
        EXPECT_EQ(info.found, c.found) << c.host;
        EXPECT_EQ(info.host, c.host);
        EXPECT_EQ(info.port, c.port);
        const auto settings_read = ds::read_proxy_settings_from_registry();
        // Here "no proxy" is a null pointer, where system_proxy_info has its found flag. Both ways
        // must agree for each case.
        ASSERT_EQ(settings_read != nullptr, c.found);
        if (settings_read) {
            EXPECT_EQ(settings_read->host, c.host);
            EXPECT_EQ(settings_read->port, c.port);
            EXPECT_TRUE(settings_read->user.empty() && settings_read->password.empty());
        }
    }
    put(0, nullptr);
    RegCloseKey(k);
}

TEST(ExeName, OfProcessAndWindow) {
    EXPECT_EQ(lower(ds::window_exe_name(GetCurrentProcessId())), lower(own_module_path()));
    // An invisible window of a system class is enough: only the process that owns it matters, and
    // that is this one.
    const HWND w = CreateWindowW(L"STATIC", L"probe", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(lower(ds::exe_name_of_window(w)), lower(own_module_path()));
    DestroyWindow(w);
    // A process that cannot be opened gives this text in place of a path and no exception, so a
    // caller has to expect something that is not a file name.
    EXPECT_EQ(ds::window_exe_name(0xFFFFFFF0u), L"ERROR: OpenProcess failed");
}

TEST(ExeName, DevicePathOfARealDrive) {
    wchar_t target[512];
    ASSERT_GT(QueryDosDeviceW(L"C:", target, 511), 0u);
    // QueryDosDeviceW can return several strings, one after the other. Building from the pointer
    // stops at the first null and so takes the first, the current mapping.
    const std::wstring device(target);
    if (device.rfind(L"\\Device\\", 0) != 0) GTEST_SKIP() << "C: is not a device volume here";
    // Only the device part is exchanged for the drive: if C: is \Device\HarddiskVolume3, then
    // \Device\HarddiskVolume3\apps\zv.exe becomes C:\apps\zv.exe. A device with no drive letter
    // comes back unchanged.
    EXPECT_EQ(ds::device_path_to_dos_path(device + L"\\apps\\zv.exe"), L"C:\\apps\\zv.exe");
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\NoSuchVolume9\\zv.exe"), L"\\Device\\NoSuchVolume9\\zv.exe");
}

TEST(WindowsVersion, MatchesWhatTheSystemReports) {
    OSVERSIONINFOW info{};
    // GetVersionExW fails unless the structure's size is filled in first.
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    const unsigned v = ds::windows_version();
    if (v != 7) { // without the virtual desktop manager the table decides
        EXPECT_EQ(v, ds::classify_windows_version(false, info.dwPlatformId == VER_PLATFORM_WIN32_NT, info.dwMajorVersion,
                                                  info.dwMinorVersion, info.dwBuildNumber));
    }
    // In this numbering 4 is Windows 7, while 5 and 6 are Windows 8 and 8.1 together.
    EXPECT_EQ(ds::is_windows_7(), v == 4);
    EXPECT_EQ(ds::is_windows_8_or_81(), v == 5 || v == 6);
}

TEST(Processors, TheProcessAffinityCountsNotTheMachine) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    unsigned all = 0;
    // Each round clears the lowest set bit, so the rounds count the processors: 1011, 1010, 1000,
    // 0 makes three.
    for (DWORD_PTR m = process; m; m &= m - 1) ++all;
    EXPECT_EQ(ds::usable_processors(), all);
    // The rest needs a mask that can shrink. A value and its two's complement share only the
    // lowest set bit, so 1100 comes down to 0100.
    if (all < 2) GTEST_SKIP() << "one processor";
    // pinned to the lowest processor of its mask
    if (!SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1))) GTEST_SKIP() << "the affinity cannot be set";
    // The same call gave the full count a moment ago, so the mask has to be asked for each time
    // and not remembered.
    EXPECT_EQ(ds::usable_processors(), 1u);
    EXPECT_EQ(ds::stripe_workers::wanted_threads(), 1u);
    // The affinity belongs to the whole process, and the tests that follow run in it too.
    SetProcessAffinityMask(GetCurrentProcess(), process);
}

TEST(ErrorText, SystemTable) {
    EXPECT_FALSE(ds::system_error_text(ERROR_FILE_NOT_FOUND).empty());
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(ds::last_error_text(), ds::system_error_text(ERROR_ACCESS_DENIED));
    try {
        // A code without a message in the system's table throws; it does not give an empty text.
        ds::system_error_text(0x7FFFFF01);
        ADD_FAILURE();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"FormatMessage() failed!");
    }
}

TEST(Shell, FailureShowsTheErrorBoxOnce) {
    std::vector<std::pair<std::wstring, std::wstring>> shown;
    // The setter returns the function it replaces. That one must be put back before the test ends,
    // because the lambda refers to the local vector.
    const auto before = ds::set_message_box_function(
        [&](const std::wstring& caption, const std::wstring& message) { shown.emplace_back(caption, message); });
    ds::shell_open(L"C:\\no\\such\\folder\\file.zvtnothing");
    ds::set_message_box_function(before);
    // Checks for exactly one box, and also guards the access to shown[0] below.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, ds::texts::open_link_error_text(1));
    EXPECT_EQ(shown[0].second, ds::texts::open_link_error_text(0));
    EXPECT_FALSE(shown[0].second.empty());
}

// The shell's answers for real: a type with a command of its own opens, one nobody registered
// does not (the "Unknown" fallback only offers to choose a program). Wine's AssocIsDangerous calls
// no type dangerous, so there the known list and the association carry the rule.
// (Wine's classes root does not show the user's own classes: the type goes into the root itself.)
TEST(Shell, WhatTheShellSaysOfAType) {
    // Writes the unnamed value of a key and creates the key if needed. The size counts the
    // terminator, in bytes.
    const auto registered = [&](const std::wstring& key, const std::wstring& value) {
        return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    };
    // An association takes two steps: the extension names a class, and the class holds the open
    // command.
    ASSERT_TRUE(registered(L".zvtopens", L"zvtopensfile"));
    ASSERT_TRUE(registered(L"zvtopensfile\\shell\\open\\command", L"notepad.exe \"%1\""));
    EXPECT_TRUE(ds::shell_opens_type(L".zvtopens"));
    EXPECT_TRUE(ds::shell_opens_type(L".txt"));
    EXPECT_FALSE(ds::shell_opens_type(L".zvtnothing"));
    EXPECT_FALSE(ds::shell_opens_type(L""));
    EXPECT_FALSE(ds::shell_calls_type_dangerous(L".txt"));
    EXPECT_FALSE(ds::shell_calls_type_dangerous(L".zvtopens"));

    // the rule with the system's answers, as the participant's "Open file?" asks it
    const ds::cc::type_facts_source system = [](const std::wstring& type) {
        // The order of the facts matters: first whether the type is dangerous, then whether
        // something opens it.
        return ds::cc::type_facts{ds::shell_calls_type_dangerous(type), ds::shell_opens_type(type)};
    };
    EXPECT_TRUE(ds::cc::may_open_received(L"C:\\in\\notes.txt", system));
    // Windows drops dots and spaces at the end of a file name and ignores case, so this name leads
    // to the .zvtopens type. The rule has to judge the type that would really be opened.
    EXPECT_TRUE(ds::cc::may_open_received(L"C:\\in\\x.ZVTOPENS. ", system));
    EXPECT_FALSE(ds::cc::may_open_received(L"C:\\in\\x.zvtnothing", system));
    EXPECT_FALSE(ds::cc::may_open_received(L"C:\\in\\x.exe", system)); // associated under Wine, and a program
    EXPECT_FALSE(ds::cc::may_open_received(L"C:\\in\\x.jar", system));
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".zvtopens");
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"zvtopensfile");
}

} // namespace
