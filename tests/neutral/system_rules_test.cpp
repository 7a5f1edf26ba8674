// The rules behind the system queries and the settings file, in both flavours.
#include "foundation/base64.hpp"
#include "foundation/config.hpp"
#include "foundation/exception.hpp"
#include "foundation/ini.hpp"
#include "foundation/system_info.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <sstream>

namespace {

struct proxy_case {
    const wchar_t* server;
    const char* host;
    std::uint16_t port;
    // Whether the notice about falling back to port 80 is expected in the output.
    bool message;
};

TEST(ProxyServerString, HostAndPort) {
    const proxy_case cases[] = {
        {L"proxy.example:8080", "proxy.example", 8080, false},
        {L"proxy.example", "proxy.example", 80, true},
        {L"proxy.example:", "proxy.example", 80, true},
        {L"proxy.example:70000", "proxy.example", 80, true},
        {L"proxy.example:65535", "proxy.example", 65535, false},
        {L"h:+81", "h", 81, false},
        {L"h:-1", "h", 65535, false},
        {L"h: 81", "h", 80, true},
        {L"http=p1:3128;https=p2:3129", "http=p1", 80, true}, // a per-protocol list
        {L"", "", 80, true},
        {L"1.2.3.4:3128:9", "1.2.3.4", 80, true},
    };
    for (const auto& c : cases) {
        std::wostringstream out;
        const auto [host, port] = ds::parse_proxy_server(c.server, out);
        EXPECT_EQ(host, c.host) << c.server;
        EXPECT_EQ(port, c.port) << c.server;
        // The whole output is compared: the start and end lines appear in all cases, with the
        // notice between them if the port fell back.
        const std::wstring expected = std::wstring(L"getting proxy port... ") +
            (c.message ? L"\n***unable to transform port string from registry to number. Set to 80 **** \n" : L"") +
            L"done getting proxy port\n";
        EXPECT_EQ(out.str(), expected) << c.server;
    }
}

TEST(ProxyServerString, HostBeyondLatin1IsRefused) {
    // The host is returned as a narrow string, and U+0416 has no single-byte form, so the call
    // throws instead of altering the name.
    std::wostringstream out;
    EXPECT_THROW(ds::parse_proxy_server(L"\u0416ost:80", out), ds::exception);
}

TEST(WindowsVersion, Table) {
    // vdm outranks the rest: 6.1 with it gives 7, without it 4. Without nt the result is 8. For
    // 5.0 and 5.1 the build decides, so 2505 gives 1 and 2600 gives 2 under either minor number.
    // An unlisted 6.x such as 6.4 falls back to 3, and 10.0 gives 8.
    struct {
        bool vdm, nt;
        unsigned major, minor, build, expected;
    } const cases[] = {
        {false, true, 5, 0, 2195, 0}, {false, true, 5, 1, 2505, 1}, {false, true, 5, 0, 2505, 1},
        {false, true, 5, 1, 2600, 2}, {false, true, 5, 0, 2600, 2}, {false, true, 5, 2, 3790, 8},
        {false, true, 5, 1, 2195, 8}, {false, true, 6, 0, 6002, 3}, {false, true, 6, 1, 7601, 4},
        {false, true, 6, 2, 9200, 5}, {false, true, 6, 3, 9600, 6}, {false, true, 6, 4, 1, 3},
        {false, true, 10, 0, 19045, 8}, {false, false, 6, 1, 7601, 8}, {true, true, 6, 1, 7601, 7},
        {true, false, 4, 0, 0, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ds::classify_windows_version(c.vdm, c.nt, c.major, c.minor, c.build), c.expected)
            << c.major << "." << c.minor << "." << c.build << " vdm " << c.vdm;
}

TEST(DevicePath, DriveLetters) {
    // The device of C: is the beginning of the device of D:. Comparing bare prefixes would turn
    // the path on volume 20 into "C:0\x.exe", so a match has to end at a path separator.
    const std::map<std::wstring, std::wstring> devices = {
        {L"C:", L"\\Device\\HarddiskVolume2"},
        {L"D:", L"\\Device\\HarddiskVolume20"},
        {L"Z:", L"\\??\\unix/"},
    };
    // Stands in for the system's drive query. An unassigned letter yields nullopt, which the
    // search has to pass over.
    const ds::dos_device_query query = [&](const std::wstring& drive) -> std::optional<std::wstring> {
        const auto it = devices.find(drive);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\HarddiskVolume2\\app\\zv.exe", query), L"C:\\app\\zv.exe");
    // a prefix of another volume's name is no match
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\HarddiskVolume20\\x.exe", query), L"D:\\x.exe");
    // No letter maps to this volume, so the device path comes back unchanged and not empty.
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\HarddiskVolume7\\x.exe", query), L"\\Device\\HarddiskVolume7\\x.exe");
    // A network path loses its redirector prefix along with the separator after it, and gets no
    // leading backslashes.
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\LanmanRedirector\\srv\\share\\x.exe", query), L"srv\\share\\x.exe");
    EXPECT_EQ(ds::device_path_to_dos_path(L"", query), L"");
}

TEST(DevicePath, LaterLetterWins) {
    // Both letters name the same device, so the result shows whether the search stops at the first
    // match or goes on to F:.
    const ds::dos_device_query query = [](const std::wstring& drive) -> std::optional<std::wstring> {
        if (drive == L"E:" || drive == L"F:") return std::wstring(L"\\Device\\CdRom0");
        return std::nullopt;
    };
    EXPECT_EQ(ds::device_path_to_dos_path(L"\\Device\\CdRom0\\setup.exe", query), L"F:\\setup.exe");
}

TEST(IniValues, IntegerConversionIsStrict) {
    // The whole text must be a decimal number within 32 bits: 2147483647 passes and 2147483648
    // does not. A leading plus is allowed, but blanks on either side, trailing letters and a hex
    // prefix are refused.
    struct {
        const wchar_t* text;
        bool ok;
        std::int32_t value;
    } const cases[] = {
        {L"0", true, 0}, {L"300", true, 300}, {L"-1", true, -1}, {L"+7", true, 7},
        {L"2147483647", true, 2147483647}, {L"-2147483648", true, INT32_MIN}, {L"2147483648", false, 0},
        {L"-2147483649", false, 0}, {L"99999999999999999999", false, 0}, {L"", false, 0}, {L"-", false, 0},
        {L"80x", false, 0}, {L" 80", false, 0}, {L"80 ", false, 0}, {L"abc", false, 0}, {L"0x10", false, 0},
        {L"70000", true, 70000},
    };
    for (const auto& c : cases) {
        // Starts at a value no row expects, so a call that reports success without storing a
        // number is caught. After a refusal the content of v is not checked.
        std::int32_t v = 12345;
        EXPECT_EQ(ds::ini_parse_int(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(IniValues, SettingsFolder) {
    // Without a user folder the result is empty, even though this path contains "portable".
    EXPECT_EQ(ds::ini_folder_from(std::nullopt, L"C:\\portable\\zv.exe"), L"");
    // beside the executable, whatever the current folder is
    EXPECT_EQ(ds::ini_folder_from(std::wstring(L"C:\\Users\\a"), L"C:\\portable\\zv.exe"), L"C:\\portable\\");
    EXPECT_EQ(ds::ini_folder_from(std::wstring(L"C:\\Users\\a"), L"C:\\apps\\zv-portable.exe"), L"C:\\apps\\");
    // With no folder in the executable's path, the current folder is written out as ".\".
    EXPECT_EQ(ds::ini_folder_from(std::wstring(L"C:\\Users\\a"), L"zv-portable.exe"), L".\\");
    // The search for "portable" is case-sensitive, so the capital P leaves the settings in the
    // user folder.
    EXPECT_EQ(ds::ini_folder_from(std::wstring(L"C:\\Users\\a"), L"C:\\Portable\\zv.exe"), L"C:\\Users\\a");
    EXPECT_EQ(ds::ini_folder_from(std::wstring(L"C:\\Users\\a"), L"C:\\apps\\zv.exe"), L"C:\\Users\\a");
}

TEST(IniValues, PasswordsThatDoNotUnprotectArePlain) {
    // The rows fail at different stages: no prefix, nothing after it, invalid Base64, and "AAAA",
    // which decodes to three bytes that cannot be unprotected. The prefix is case-sensitive too.
    // In all of them the stored text comes back whole, prefix included.
    for (const wchar_t* stored : {L"", L"secret", L"dpapi:", L"dpapi:!!!!", L"dpapi:AAAA", L"dpapi:\u00e9t\u00e9", L"DPAPI:AAAA"})
        EXPECT_EQ(ds::unprotect_password(stored), stored);
}

TEST(Base64, KnownValuesAndRoundTrip) {
    // Lengths 0 to 6 pass through all three padding forms twice: two signs, one sign and none.
    const std::pair<const char*, const char*> known[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : known) {
        EXPECT_EQ(ds::base64_encode(plain), encoded);
        const auto back = ds::base64_decode(encoded);
        // Decoding returns an empty optional for bad text, so this must stop the test before the
        // value is read.
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // 256 bytes are 85 groups of three plus one byte, so the round trip covers all byte values and
    // also ends in two padding signs.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    const auto back = ds::base64_decode(ds::base64_encode(all));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), all);
}

TEST(Base64, RefusesMalformedText) {
    // "Zh==" and "Zm9=" have the right shape but leave nonzero bits past the last byte. "h" is 33,
    // binary 100001, and its low four bits must be zero, as they are in "Zg==". Refusing them
    // leaves one valid spelling for a given value.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm=v", "=Zm9", "Zm9v====", "Zm9v\n", "Zm 9v", "Zm9-"})
        EXPECT_FALSE(ds::base64_decode(bad)) << bad;
}

} // namespace

TEST(NetworkSettings, FingerprintsAndVersionsAreReadStrictly) {
    // The expected size is the only result compared: 20 or 32 bytes for an accepted text, 0 for a
    // refused one. The split-byte row has the correct 40 digits, so the position of the colons
    // must be checked and not just the digit count.
    const struct {
        const wchar_t* text;
        std::size_t bytes;
    } cases[] = {
        {L"00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:01:02:03:04", 20},
        {L"00112233445566778899AABBCCDDEEFF01020304", 20},
        {L"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 32},
        {L"00:11", 0},                                                    // too short
        {L"0:011:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:01:02:03:04", 0}, // a split byte
        {L"00112233445566778899AABBCCDDEEFF0102030", 0},                  // odd digit count
        {L"g0112233445566778899AABBCCDDEEFF01020304", 0},
        {L"", 0},
        {L"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", 0}, // 33 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(ds::parse_fingerprint(c.text).size(), c.bytes) << std::string(c.text, c.text + wcslen(c.text));
    // Upper and lower case may mix within one byte: "Ff" is 0xFF.
    EXPECT_EQ(ds::parse_fingerprint(L"0a:Ff:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:01")[1], 0xFF);
    // The result is the protocol's own version number, in which TLS 1.0 is 3.1 and TLS 1.3 is 3.4.
    // Text that is not an exact match gives 0, including one with a leading blank.
    EXPECT_EQ(ds::parse_tls_version(L"1.0"), 0x0301);
    EXPECT_EQ(ds::parse_tls_version(L"1.3"), 0x0304);
    EXPECT_EQ(ds::parse_tls_version(L"1.4"), 0);
    EXPECT_EQ(ds::parse_tls_version(L" 1.2"), 0);
}

#ifndef _WIN32
namespace {
// Without a per-user protection service nothing can be protected: the save says so, the
// password stays for the run and is never stored in clear.
TEST(Settings, AProxyPasswordThatCannotBeProtectedIsReportedAndKeptForTheRun) {
    ds::config c;
    ds::proxy_config p;
    p.host = "10.1.1.1";
    p.port = 3128;
    p.credentials = {L"anna", L"geheim"};
    c.set_proxy(p);
    // The false result reports that the password was not saved; the two reads below show that the
    // running configuration still has it.
    EXPECT_FALSE(c.save_proxy());
    EXPECT_EQ(c.get_proxy().password(), L"geheim");
    EXPECT_EQ(c.get_proxy_settings()->password, L"geheim");
    // An empty result is how protect_password signals that it could not protect the text.
    EXPECT_EQ(ds::protect_password(L"geheim"), L"");
    p.credentials.second.clear();
    c.set_proxy(p);
    EXPECT_TRUE(c.save_proxy()) << "an empty password needs no protection";
}
} // namespace
#endif
