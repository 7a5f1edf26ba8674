// The settings file for real: the private-profile functions, DPAPI and the environment of a
// settings folder of each test's own.
#include "foundation/config.hpp"
#include "foundation/ini.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Goes past ds::config to the file itself, so a test sees what was really stored. The default text
// tells a missing key from an empty one: a missing key gives "<absent>", a key with nothing after
// the equals sign gives an empty string.
std::wstring read_key(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
    wchar_t buffer[4096];
    const DWORD n = GetPrivateProfileStringW(section, key, L"<absent>", buffer, 4096, path.c_str());
    return std::wstring(buffer, n);
}

// Points USERPROFILE at a folder of the test's own for as long as the test runs. ds::config finds
// its file through that variable, so a config built in a test body reads and writes this folder's
// Zentrova.ini and leaves the real profile alone.
struct Settings : ::testing::Test {
    std::wstring folder;
    std::wstring before;
    bool had_before = false;

    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps two runs at the same time apart, the test name keeps the tests of
        // one run apart. The name is widened char by char, which is enough because a test name is
        // a plain C++ identifier.
        folder = std::wstring(temp) + L"zv_settings_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                 std::wstring(info->name(), info->name() + std::strlen(info->name()));
        CreateDirectoryW(folder.c_str(), nullptr);
        wchar_t old[512];
        had_before = GetEnvironmentVariableW(L"USERPROFILE", old, 512) > 0;
        if (had_before) before = old;
        SetEnvironmentVariableW(L"USERPROFILE", folder.c_str());
    }
    void TearDown() override {
        // RemoveDirectoryW takes only an empty folder, so the file goes first. In a test that
        // never wrote one the deletion just fails, and the result is ignored.
        DeleteFileW(path().c_str());
        RemoveDirectoryW(folder.c_str());
        // A null value deletes the variable, so a process that started without USERPROFILE is left
        // without it.
        SetEnvironmentVariableW(L"USERPROFILE", had_before ? before.c_str() : nullptr);
    }
    std::wstring path() const { return folder + L"\\Zentrova.ini"; }
    // an INI file as a user or an older version wrote it: UTF-16 with its byte-order mark
    void write_file(const std::wstring& text) const {
        // Binary mode matters: in text mode the runtime would put a 0x0D byte before each 0x0A and
        // shift every UTF-16 unit after it. The texts therefore bring their own \r\n. Truncation
        // lets one test write several files in turn.
        std::ofstream out(std::filesystem::path(path()), std::ios::binary | std::ios::trunc);
        // The profile functions read a file as UTF-16 only when it starts with this mark; without
        // it they would take the bytes for ANSI text.
        out.put('\xFF').put('\xFE');
        // Little-endian, low byte first: U+0416 becomes 16 04. A character outside the basic plane
        // is already two wchar_t units here and passes as such.
        for (wchar_t c : text) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>((c >> 8) & 0xFF));
    }
    std::wstring key(const wchar_t* section, const wchar_t* k) const { return read_key(path(), section, k); }
};

// The inner block sets the moment of the write: while the config lives there must be no file, and
// once its destructor has run the warning switches must be in it.
TEST_F(Settings, NoFileGivesDefaultsAndExitWritesTheWarnings) {
    {
        ds::config c;
        EXPECT_FALSE(c.get_enable_non_ssl_ports());
        EXPECT_TRUE(c.get_enable_reconnect());
        EXPECT_EQ(c.get_username(), L"");
        EXPECT_EQ(c.support_password(), L"tamboliquex");
        EXPECT_TRUE(c.get_enable_user_joined_dialog());
        EXPECT_EQ(c.get_min_grabber_delay(), 300);
        EXPECT_EQ(c.get_max_grabber_parts(), 10);
        EXPECT_EQ(c.get_max_mpp_size(), 20000);
        EXPECT_TRUE(c.get_enable_check_only());
        EXPECT_FALSE(c.get_enable_virtualbox_mouse_fix());
        EXPECT_TRUE(c.get_disable_aero());
        EXPECT_EQ(c.get_host_mouse_delay(), 40);
        EXPECT_EQ(c.get_guest_mouse_delay(), 150);
        EXPECT_TRUE(c.get_blacklist().empty());
        EXPECT_TRUE(c.get_links().empty());
        EXPECT_FALSE(c.get_ignore_send_all_link());
        EXPECT_FALSE(c.get_ignore_show_taskbar_windows8());
        EXPECT_EQ(c.get_proxy().host, "");
        EXPECT_EQ(c.get_proxy().port, 0);
        EXPECT_FALSE(c.get_player_mode() || c.get_support_mode() || c.get_autostart_mode() || c.get_high_speed_mode());
        EXPECT_EQ(c.get_support_user_name(), L"QX-Kunde");
        EXPECT_EQ(c.get_autostart_session_number(), L"92873");
        EXPECT_EQ(c.get_autostart_user_name(), L"Dummy-User");
        EXPECT_EQ(GetFileAttributesW(path().c_str()), INVALID_FILE_ATTRIBUTES); // reading writes nothing
    }
    // None of the five was changed, yet each must be there as "0" and not "<absent>": the exit
    // writes the whole set.
    for (const wchar_t* k : {L"IgnoreSendAllLink", L"IgnoreSendAllFile", L"IgnoreSendAllClipboard",
                             L"IgnoreOpenMultipleWindows", L"IgnoreShowTaskbarWindows8"})
        EXPECT_EQ(key(L"SendAllWarnings", k), L"0") << k;
    // The file was created by the program and not by write_file, so these two bytes show that it
    // makes UTF-16 files itself. get() returns an int from 0 to 255, so comparing with 0xFF works.
    std::ifstream in(std::filesystem::path(path()), std::ios::binary);
    EXPECT_EQ(in.get(), 0xFF);
    EXPECT_EQ(in.get(), 0xFE);
}

TEST_F(Settings, ValuesConvertAsTheLoadersSay) {
    // A port is cut to 16 bits: 70000 - 65536 = 4464, and -1 becomes 65535. Text that is not
    // wholly a number gives the default, so "80x" is 0 and not 80, and "abc" or nothing leaves 10
    // parts. Numbers such as 0 and -3 are taken without a range check. For a switch, 0 is off, 7
    // is on, and "x" keeps the default, on.
    struct {
        const wchar_t* file;
        std::uint16_t port;
        std::int32_t parts;
        bool reconnect;
    } const cases[] = {
        {L"[proxy]\r\nport=70000\r\n[Grabber]\r\nmax_grabber_parts=abc\r\n", 4464, 10, true},
        {L"[proxy]\r\nport=-1\r\n[Grabber]\r\nmax_grabber_parts=\r\n[network]\r\nenable_reconnect=0\r\n", 65535, 10, false},
        {L"[proxy]\r\nport=80x\r\n[Grabber]\r\nmax_grabber_parts=0\r\n[network]\r\nenable_reconnect=7\r\n", 0, 0, true},
        {L"[proxy]\r\nport=3128\r\n[Grabber]\r\nmax_grabber_parts=-3\r\n[network]\r\nenable_reconnect=x\r\n", 3128, -3, true},
    };
    for (const auto& c : cases) {
        // The config of the previous round has added its warning section by now; rewriting the
        // whole file keeps the cases independent.
        write_file(c.file);
        ds::config config;
        EXPECT_EQ(config.get_proxy().port, c.port) << c.file;
        EXPECT_EQ(config.get_max_grabber_parts(), c.parts) << c.file;
        EXPECT_EQ(config.get_enable_reconnect(), c.reconnect) << c.file;
    }
}

TEST_F(Settings, BrokerAndCertificateSettingsOverrideTheDeploymentsValues) {
    {
        ds::config c; // no file: the built-in deployment values
        EXPECT_EQ(c.get_broker_address().port, 443);
        EXPECT_FALSE(c.get_broker_address().host.empty());
        // Twenty bytes is the length of a SHA-1 digest; a SHA-256 pin has 32.
        EXPECT_EQ(c.get_broker_fingerprint().size(), 20u);
        EXPECT_FALSE(c.has_session_server_fingerprints());
        EXPECT_EQ(c.get_tls_minimum_version(), 0x0301);
    }
    // The two pins differ in spelling as well as length: lower case with colons, and upper case
    // without separators. The parser has to take both, also side by side in one comma-separated
    // list.
    const std::wstring sha1 = L"00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:01:02:03:04";
    const std::wstring sha256 = L"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    write_file(L"[network]\r\nbroker_host=127.0.0.1\r\nbroker_port=8443\r\nbroker_fingerprint=" + sha1 +
               L"\r\nsession_server_fingerprints=" + sha1 + L", " + sha256 + L"\r\ntls_minimum_version=1.2\r\n");
    {
        ds::config c;
        EXPECT_EQ(c.get_broker_address(), ds::server_address("127.0.0.1", 8443));
        EXPECT_EQ(c.get_broker_fingerprint(), ds::parse_fingerprint(sha1));
        // The pairs 00 to 99 fill indexes 0 to 9, so aa is byte 10. This catches a parser that
        // drops or shifts bytes, which the comparison with parse_fingerprint alone would not.
        EXPECT_EQ(c.get_broker_fingerprint()[10], 0xAA);
        ASSERT_TRUE(c.has_session_server_fingerprints());
        ASSERT_EQ(c.get_session_server_fingerprints().size(), 2u);
        EXPECT_EQ(c.get_session_server_fingerprints()[1].size(), 32u);
        // TLS versions are held as on the wire: 0x0301 is 1.0 and 0x0303 is 1.2.
        EXPECT_EQ(c.get_tls_minimum_version(), 0x0303);
    }
    // unusable values keep the defaults; unreadable pins accept no certificate at all
    write_file(L"[network]\r\nbroker_port=70000\r\nbroker_fingerprint=00:11\r\nsession_server_fingerprints=zz\r\n"
               L"tls_minimum_version=2.0\r\n");
    ds::config c;
    // Unlike the proxy port, a broker port out of range is not cut to 16 bits: 70000 gives the
    // default 443, not 4464.
    EXPECT_EQ(c.get_broker_address().port, 443);
    EXPECT_EQ(c.get_broker_fingerprint().size(), 20u);
    // A key that is present but unreadable differs from no key at all: the first gives true with
    // an empty list, the second gives false, as in the first block.
    EXPECT_TRUE(c.has_session_server_fingerprints());
    EXPECT_TRUE(c.get_session_server_fingerprints().empty());
    EXPECT_EQ(c.get_tls_minimum_version(), 0x0301);
}

// Empty entries are skipped on loading, so Link0 and Link2 become a list of two. Numbers have an
// upper end too: Program3 is read, Program11 is not.
TEST_F(Settings, ListsCloseGapsAndSavedLinksDoNotComeBack) {
    write_file(L"[LinkSection]\r\nLink0=a\r\nLink1=\r\nLink2=b\r\n[Blacklist]\r\nProgram3=calc.exe\r\nProgram11=x.exe\r\n");
    {
        ds::config c;
        EXPECT_EQ(c.get_links(), (std::vector<std::wstring>{L"a", L"b"}));
        EXPECT_EQ(c.get_blacklist(), (std::vector<std::wstring>{L"calc.exe"}));
        // Saving renumbers from 0, so b moves from Link2 to Link1. The old Link2 has to be
        // deleted, not just left unwritten.
        c.set_links(c.get_links());
    }
    EXPECT_EQ(key(L"LinkSection", L"Link0"), L"a");
    EXPECT_EQ(key(L"LinkSection", L"Link1"), L"b");
    EXPECT_EQ(key(L"LinkSection", L"Link2"), L"<absent>"); // would load as a duplicate of b
    EXPECT_EQ(ds::config().get_links(), (std::vector<std::wstring>{L"a", L"b"}));

    // Links are numbered 0 to 10, so eleven fit. Of twelve, the last is dropped without an error,
    // and the reloaded list equals the first eleven.
    std::vector<std::wstring> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(L"http://h/" + std::to_wstring(i));
    ds::config().set_links(twelve);
    EXPECT_EQ(key(L"LinkSection", L"Link10"), L"http://h/10");
    EXPECT_EQ(key(L"LinkSection", L"Link11"), L"<absent>");
    twelve.pop_back();
    EXPECT_EQ(ds::config().get_links(), twelve);
}

// One switch comes from the file and one is set during the run. Both must be 1 afterwards, so the
// write at the end may not reset what was loaded.
TEST_F(Settings, WarningSwitchesSurviveARun) {
    write_file(L"[SendAllWarnings]\r\nIgnoreSendAllFile=1\r\n");
    {
        ds::config c;
        EXPECT_TRUE(c.get_ignore_send_all_file());
        EXPECT_FALSE(c.get_ignore_send_all_link());
        c.set_ignore_send_all_link(true);
    }
    EXPECT_EQ(key(L"SendAllWarnings", L"IgnoreSendAllLink"), L"1");
    EXPECT_EQ(key(L"SendAllWarnings", L"IgnoreSendAllFile"), L"1");
    ds::config again;
    EXPECT_TRUE(again.get_ignore_send_all_link());
    EXPECT_TRUE(again.get_ignore_send_all_file());
}

TEST_F(Settings, PasswordsAreStoredProtected) {
    write_file(L"[proxy]\r\nip=10.0.0.1\r\nport=8080\r\nusername=CORP\\anna\r\npassword=clear-text\r\n"
               L"[Main]\r\nSupportPassword=hand-set\r\n");
    {
        ds::config c;
        EXPECT_EQ(c.get_proxy().password(), L"clear-text"); // written by hand: taken as it stands
        EXPECT_EQ(c.get_proxy().user(), L"CORP\\anna");
        EXPECT_EQ(c.get_proxy().address(), ds::server_address("10.0.0.1", 8080));
        EXPECT_EQ(c.get_proxy().domain(), L"");
        EXPECT_EQ(c.support_password(), L"hand-set");
        ds::proxy_config p = c.get_proxy();
        // The second half of the credentials is the password. It mixes a Latin-1 letter with a
        // Cyrillic one that only looks like an e, so a detour through a narrow Western code page
        // would change it.
        p.credentials.second = L"n\u00e9w-s\u0435cret";
        c.set_proxy(p);
        c.save_proxy();
    }
    const std::wstring stored = key(L"proxy", L"password");
    // rfind with position 0 tests only the start, so 0 means the value begins with the prefix. The
    // failure message gives the length and not the value.
    EXPECT_EQ(stored.rfind(ds::protected_prefix, 0), 0u) << "stored: " << stored.size() << " units";
    EXPECT_EQ(stored.find(L"cret"), std::wstring::npos);
    // Empty, not "<absent>": the key is written even without a domain. The part before the
    // backslash stays in the user name and is not split off.
    EXPECT_EQ(key(L"proxy", L"domain"), L"");
    EXPECT_EQ(key(L"proxy", L"port"), L"8080");
    ds::config again;
    EXPECT_EQ(again.get_proxy().password(), L"n\u00e9w-s\u0435cret");
    const auto settings = again.get_proxy_settings();
    EXPECT_EQ(settings->host, "10.0.0.1");
    EXPECT_EQ(settings->password, L"n\u00e9w-s\u0435cret");
}

TEST_F(Settings, AProtectedSupportPasswordIsReadBackAndTheProxyIsSavedWhole) {
    const std::wstring stored = ds::protect_password(L"S\u00fcpport-1");
    // Without this check a value left in clear text would also read back correctly below and prove
    // nothing about unprotecting.
    ASSERT_EQ(stored.rfind(ds::protected_prefix, 0), 0u);
    write_file(L"[Main]\r\nSupportPassword=" + stored + L"\r\n");
    ds::config c;
    EXPECT_EQ(c.support_password(), L"S\u00fcpport-1");
    ds::proxy_config p;
    p.host = "10.1.1.1";
    p.port = 3128;
    p.credentials = {L"anna", L"pw"};
    c.set_proxy(p);
    EXPECT_TRUE(c.save_proxy()); // protected and stored
    EXPECT_EQ(ds::config().get_proxy().password(), L"pw");
}

TEST_F(Settings, UserNameOutsideTheAnsiCodePageSurvives) {
    const std::wstring name = L"\u0410\u043d\u043d\u0430 \u738b";
    // The temporary config is destroyed at the end of this statement, so the next line can get the
    // name only from the file.
    ds::config().set_username(name);
    EXPECT_EQ(ds::config().get_username(), name);
}

// The host is kept as a narrow string. One that cannot be converted becomes empty, not a text with
// substitute characters, and the port beside it is still read.
TEST_F(Settings, AHostTheNarrowConversionRefusesIsDropped) {
    write_file(L"[proxy]\r\nip=\u0416.example\r\nport=80\r\n");
    ds::config c;
    EXPECT_EQ(c.get_proxy().host, "");
    EXPECT_EQ(c.get_proxy().port, 80);
}

TEST_F(Settings, NoProfileFolderMeansNoFile) {
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    EXPECT_EQ(ds::ini_folder(), L"");
    // Starts at a value that is neither 0 nor the setting's default, to show that a failed read
    // overwrites the variable with 0. A caller must look at the result and not count on its old
    // value.
    std::int32_t v = 5;
    EXPECT_FALSE(ds::ini_read_int(L"Grabber", L"max_grabber_parts", v));
    EXPECT_EQ(v, 0);
    {
        ds::config c;
        c.set_username(L"nobody");
        EXPECT_EQ(c.get_username(), L"nobody"); // changed in memory all the same
    }
    // The config's destructor has run without a folder to write to. Neither the test's folder nor
    // the current directory may have received a file.
    EXPECT_EQ(GetFileAttributesW(path().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(L".\\Zentrova.ini"), INVALID_FILE_ATTRIBUTES);
}

TEST(Protection, RoundTripAndTamper) {
    const std::wstring stored = ds::protect_password(L"p\u00e4ss");
    ASSERT_EQ(stored.rfind(ds::protected_prefix, 0), 0u);
    EXPECT_EQ(ds::unprotect_password(stored), L"p\u00e4ss");
    // The prefix alone does not make a value readable. When unprotecting fails the text comes back
    // unchanged, prefix included, with no exception.
    const std::wstring foreign = std::wstring(ds::protected_prefix) + L"bm90IGEgYmxvYg=="; // well-formed, not ours
    EXPECT_EQ(ds::unprotect_password(foreign), foreign);
    EXPECT_EQ(ds::protect_password(L""), L"");
}

} // namespace
