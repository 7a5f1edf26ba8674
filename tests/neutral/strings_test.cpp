/*
 * Checks the foundation layer's text helpers against fixed tables: narrow and wide conversion,
 * number formatting, checked casts, clamping, durations, link and mail address tests, and
 * exception messages. The tests are independent of one another, and apart from the clock texts
 * their expected values are literals or built from them. Failures are compared by message text,
 * mostly through message_of, which turns a throwing lambda into a string. Both sides of a limit
 * are usually tried, so a shifted bound shows up as one failing row.
 */
#include "foundation/strings.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using zv_test::message_of;

TEST(Conversion, NarrowAndWideMapCodeUnitsZeroTo255ByValue) {
    EXPECT_EQ(ds::to_narrow(L"Zentrova 42"), "Zentrova 42");
    // char(0xE4) is negative where char is signed. The comparison holds only if the unit is mapped
    // by its value 0xE4 and not by a sign-extended number.
    EXPECT_EQ(ds::to_narrow(std::wstring(1, wchar_t(0xE4))), std::string(1, char(0xE4)));
    // The explicit length 2 fixes the input at the bytes 0x41 and 0xFC, and the result must hold
    // one wide unit for each.
    EXPECT_EQ(ds::to_wide(std::string("\x41\xFC", 2)), std::wstring({wchar_t(0x41), wchar_t(0xFC)}));
    EXPECT_EQ(ds::to_narrow(L""), "");
    EXPECT_EQ(ds::to_wide(""), L"");
    // every byte round-trips, including NUL and 0x80-0xFF
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) all += char(b);
    EXPECT_EQ(ds::to_narrow(ds::to_wide(all)), all);
    EXPECT_EQ(ds::narrow(L"x"), "x");
    EXPECT_EQ(ds::wstring_to_string(L"y"), "y");
    EXPECT_EQ(ds::widen("z"), L"z");
    // copy_wide has no 255 limit: U+20AC passes unchanged here, while to_narrow throws on the same
    // unit in the next test.
    EXPECT_EQ(ds::copy_wide(L"\u20AC"), L"\u20AC");
}

TEST(Conversion, UnitAbove255Throws) {
    EXPECT_EQ(message_of([] { ds::to_narrow(L"price \u20AC"); }), L"codecvt: error!");
    // 0x100 is the first value past the range. 0xFF still converts in the round trip above, so the
    // two cases together fix the limit exactly.
    EXPECT_EQ(message_of([] { ds::to_narrow(std::wstring(1, wchar_t(0x100))); }), L"codecvt: error!");
    EXPECT_EQ(message_of([] { ds::to_narrow(L"\u0416"); }), L"codecvt: error!");
}

TEST(Conversion, NumbersToText) {
    EXPECT_EQ(ds::to_wstring(std::uint64_t(18446744073709551615ull)), L"18446744073709551615");
    EXPECT_EQ(ds::to_wstring(std::uint32_t(4294967295u)), L"4294967295");
    // The minimum is written as -9223372036854775807 - 1 because 9223372036854775808 does not fit
    // a signed 64-bit literal. The minus sign is an operator applied after the literal is read.
    EXPECT_EQ(ds::to_wstring(std::int64_t(-9223372036854775807ll - 1)), L"-9223372036854775808");
    EXPECT_EQ(ds::to_wstring(std::int32_t(-17)), L"-17");
    EXPECT_EQ(ds::to_wstring(std::uint32_t(0)), L"0");
}

// The cast returns the value if the target type can hold it. Otherwise it throws a message with
// both types and both values, the second being what is left after truncation. The accepted rows
// use the largest value of the target, such as 65535 for 16 bits.
TEST(TruncationCheckCast, KeepsValuesThatFitAndNamesTypesOtherwise) {
    EXPECT_EQ(ds::truncation_check_cast<std::uint16_t>(std::uint32_t(65535)), 65535);
    EXPECT_EQ(ds::truncation_check_cast<std::uint8_t>(std::uint32_t(255)), 255);
    EXPECT_EQ(ds::truncation_check_cast<std::uint32_t>(std::uint64_t(4294967295ull)), 4294967295u);
    EXPECT_EQ(ds::truncation_check_cast<std::uint32_t>(std::uint32_t(7)), 7u);
    // 65536 is 2^16, so its low 16 bits are all zero and the message reports 0 as the truncated
    // value.
    EXPECT_EQ(message_of([] { ds::truncation_check_cast<std::uint16_t>(std::uint32_t(65536)); }),
              L"truncation_check_cast(): truncated from (type: unsigned int, value: 65536) to "
              L"(type: unsigned short, value: 0)!");
    // 300 - 256 = 44. The message has to print the unsigned char as a number; streamed as a
    // character, 44 would come out as a comma.
    EXPECT_EQ(message_of([] { ds::truncation_check_cast<std::uint8_t>(std::uint32_t(300)); }),
              L"truncation_check_cast(): truncated from (type: unsigned int, value: 300) to "
              L"(type: unsigned char, value: 44)!");
    // 2^32 leaves 0 in 32 bits. The full message is not compared because the name of the 64-bit
    // type differs between platforms (unsigned long or unsigned long long), so the test asks
    // merely that something was thrown.
    EXPECT_NE(message_of([] { ds::truncation_check_cast<std::uint32_t>(std::uint64_t(1) << 32); }),
              L"(no exception)");
}

TEST(Clamp, LimitsInPlaceAndRejectsAnEmptyInterval) {
    // The row of zeros has min equal to max, which is a valid interval of one value. INT32_MIN and
    // INT32_MAX would expose a clamp that subtracts and overflows.
    struct { std::int32_t in, min, max, out; } cases[] = {
        {-5, 0, 10, 0}, {15, 0, 10, 10}, {7, 0, 10, 7}, {0, 0, 0, 0}, {INT32_MIN, -1, 1, -1}, {INT32_MAX, -1, 1, 1},
    };
    for (auto c : cases) {
        std::int32_t v = c.in;
        ds::clamp(v, c.min, c.max);
        EXPECT_EQ(v, c.out) << c.in;
    }
    std::int32_t v = 5;
    try {
        ds::clamp(v, 10, 0);
        // Reached if clamp did not throw. FAIL returns from the test function, so the catch block
        // cannot hide it.
        FAIL();
    } catch (const ds::exception& e) {
        EXPECT_EQ(e.message, L"clamp: max < min!");
    }
    // The interval is checked before the value is written, so a rejected call leaves v at 5.
    EXPECT_EQ(v, 5);
}

TEST(FormatDuration, HoursMinutesSeconds) {
    // Fractions of a second are cut, not rounded: 999 gives 0 seconds and 59999 gives 59. 3723000
    // ms is 3600 + 120 + 3 seconds, thus 01:02:03. Hours do not wrap into days and may take more
    // than two digits, as in 100:00:00.
    struct { std::uint64_t ms; const wchar_t* text; } cases[] = {
        {0, L"00:00:00"}, {999, L"00:00:00"}, {3723000, L"01:02:03"}, {360000000, L"100:00:00"},
        {59999, L"00:00:59"}, {36000000, L"10:00:00"}, {3599999, L"00:59:59"},
    };
    for (auto c : cases) EXPECT_EQ(ds::format_duration(c.ms), c.text) << c.ms;
}

TEST(TimeText, HasNoLineBreaksAndPrefixEndsWithColon) {
    const std::wstring t = ds::current_time_text();
    EXPECT_FALSE(t.empty());
    EXPECT_EQ(t.find_first_of(L"\r\n"), std::wstring::npos);
    const std::wstring p = ds::timestamp_prefix();
    // This must be an ASSERT: with fewer than two characters, p.size() - 2 would wrap to a huge
    // position and substr would throw.
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p.substr(p.size() - 2), L": ");
}

TEST(IsUrl, WebLinksOnlyAndNothingTheShellReads) {
    struct { std::wstring text; bool url; } cases[] = {
        {L"http://a.b", true},          {L"https://example.org/x?a=1&b=2#c", true},
        {L"http://x/a.b", true},        {L"https://\u00E4rger.de/\u00FC", true},
        {L"ftp://files.example", false}, {L"mailto://me.you", false},   {L"mailto:me@you.de", false},
        {L"www.example.org", false},    {L"HTTP://example.org", false}, {L"http://localhost", false},
        {L" http://a.b", false},        {L"gopher://a.b", false},       {L"http://.", false},
        {L"http://a.", false},          {L"http://", false},            {L"", false},
        {L"http://a.b\" --x", false},   {L"http://a.b --x", false},     {L"http://a.b\t", false},
        {L"http://a.b<x>", false},      {L"http://a\\b.c", false},      {L"http://a.b/^", false},
        {L"http://a.b/`calc`", false},  {L"http://a.b/{x}", false},     {L"http://a.b/x|y", false},
        {std::wstring(L"http://a.b/\0x", 12), false}, {L"http://a.b/\x7F", false}, {L"http://a.b/\x85", false},
        {L"http://a.b\u3000", false},   {L"http://a.b\r\nx", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ds::is_url(c.text), c.url) << std::string(ds::to_narrow(c.text.substr(0, 12)));
}

TEST(IsUrl, MailAddressesHaveOneAtAndAHostWithADot) {
    struct { const wchar_t* text; bool mail; } cases[] = {
        {L"a@b.cd", true},  {L"first.last@mail.example.org", true}, {L"a@b", false},   {L"@b.cd", false},
        {L"a@.b", false},   {L"a@b.", false},   {L"a@@b.c", false},  {L"a@b c.d", false}, {L"a\"@b.c", false},
        {L"a@b.c|d", false}, {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ds::is_mail_address(c.text), c.mail) << std::string(ds::to_narrow(c.text));
}

// A plain address and nothing the mail program would take as a request: no header or body part,
// no escapes, a domain that is a host name.
TEST(IsUrl, AMailAddressIsAPlainAddressWithAHostName) {
    // Both lengths are the longest accepted: 63 for a domain label and 64 for the part before the
    // at sign. Rows further down add one unit to each and expect a refusal.
    const std::wstring label63(63, L'a'), local64(64, L'l');
    // Three labels of 63 with their dots make 192 units, and 61 more give 253. The refused row
    // appends one b, which makes the last label 62, still a valid label, so the total of 254 is
    // what refuses it.
    const std::wstring host253 = label63 + L"." + label63 + L"." + label63 + L"." + std::wstring(61, L'b');
    const struct {
        std::wstring text;
        bool mail;
    } cases[] = {
        {L"first.last+tag@mail.example.org", true},
        {L"o'brien@example.ie", true},
        {L"a!$'*+-_~z@b.c", true},
        {L"A1@Sub-Domain.Example.COM", true},
        {L"x@1.2.3.4", true},
        {L"x@xn--rger-koa.de", true}, // a Unicode domain in its ASCII form
        {local64 + L"@b.c", true},
        {L"a@" + label63 + L".c", true},
        {L"a@" + host253, true},
        // what follows the address is a request to the mail program
        {L"boss@example.com?attach=C:/Users/me/Documents/secret.docx", false},
        {L"a@b.c?subject=x", false},
        {L"a@b.c?", false},
        {L"a@b.c#x", false},
        {L"a@b.c/x", false},
        {L"a@b.c&cc=d@e.f", false},
        {L"a@b.c=x", false},
        {L"a@b%2Ec", false},
        {L"a@b.c%3Fattach=x", false},
        {L"a%40b@c.d", false},
        {L"a?b@c.d", false},
        {L"a#b@c.d", false},
        {L"a&b@c.d", false},
        {L"a/b@c.d", false},
        {L"a=b@c.d", false},
        {L"a:b@c.d", false},
        {L"mailto:a@b.c", false},
        // the local part: dot-separated atoms, nothing quoted
        {L".a@b.c", false},
        {L"a.@b.c", false},
        {L"a..b@c.d", false},
        {L"\"a b\"@c.d", false},
        {L"a,b@c.d", false},
        {L"a(b)@c.d", false},
        {L"m\u00FCller@example.de", false},
        {local64 + L"l@b.c", false},
        // the domain: labels of letters, digits and hyphens
        {L"a@b..c", false},
        {L"a@.b.c", false},
        {L"a@-b.c", false},
        {L"a@b-.c", false},
        {L"a@b.c-", false},
        {L"a@b_c.d", false},
        {L"a@b.c:25", false},
        {L"a@[1.2.3.4]", false},
        {L"a@\u00E4rger.de", false},
        {L"a@ex\u0430mple.com", false}, // a Cyrillic a among Latin letters
        {L"a@" + std::wstring(64, L'a') + L".c", false},
        {L"a@" + host253 + L"b", false},
        {L"a@b.c\u202E", false},
        {L"a@b.c\n", false},
    };
    // Some rows hold units above 255, on which ds::to_narrow throws, so the label goes through the
    // test helper instead.
    for (const auto& c : cases)
        EXPECT_EQ(ds::is_mail_address(c.text), c.mail) << zv_test::narrow(c.text.substr(0, 60));
}

TEST(IsUrl, LongPeerTextIsRefusedWithoutMatching) {
    std::wstring text = L"http://a." + std::wstring(65535 - 9, L'x');
    EXPECT_FALSE(ds::is_url(text));
    // The limit is inclusive: a text of exactly max_url_length units is still accepted.
    std::wstring fits = L"http://a." + std::wstring(ds::max_url_length - 9, L'x');
    EXPECT_TRUE(ds::is_url(fits));
}

TEST(FileExceptions, MessagesNameThePath) {
    EXPECT_EQ(ds::filesystem::file_does_not_exist(L"C:\\a.txt").message, L"Die Datei C:\\a.txt existiert nicht.");
    EXPECT_EQ(ds::filesystem::open_failed(L"b.bin").message, L"Failed to open b.bin");
    // Stored as a plain ds::exception, the error must still have its text, so the message has to
    // live in the base part.
    ds::exception copy = ds::filesystem::open_failed(L"c");
    EXPECT_EQ(copy.message, L"Failed to open c");
}

} // namespace
