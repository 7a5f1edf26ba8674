/*
 * Runs qvs::ofstream, qvs::ifstream and qvs::temp_file_path against real files and compares bytes,
 * paths, messages and console text exactly. The fixture makes that possible by replacing four
 * things the whole process shares: the TEMP variable, the clock, the random source and the buffer
 * of std::cout. SetUp saves or resets them and TearDown puts them back, so a test may change TEMP
 * or the random source freely. Files are prepared and inspected with the standard streams, which
 * keeps the expected bytes independent of the classes being tested.
 */
#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "foundation/timer.hpp"
#include "qvs/fstream.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#endif

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

#ifdef _WIN32
// Expected paths are built by joining strings, so this has to be the same separator that
// temp_file_path puts between TEMP and the name.
const std::wstring sep = L"\\";
std::wstring wide_of(const fs::path& p) { return p.wstring(); }
#else
const std::wstring sep = L"/";
std::wstring wide_of(const fs::path& p) { return ds::to_wide(p.string()); }
#endif

// The constant appears in decimal in the middle of every expected temp name.
std::uint64_t fixed_clock() { return 123456; }

// random words 0xab, 0xab, 0xcd, 0xab, ...: every other name collides with the first
std::uint64_t random_calls = 0;
// The counter is raised before the test, so odd calls give 0xab and even calls 0xcd. SetUp sets it
// back to zero, hence the first name tried in a test ends in ab and the next one in cd.
std::uint64_t fixed_random() { return ++random_calls % 2 ? 0xab : 0xcd; }
std::uint64_t same_random() { return 0xab; }

// An unset variable comes back as nullopt, so that set_temp can restore "not set" rather than an
// empty value.
std::optional<std::wstring> get_temp() {
#ifdef _WIN32
    const wchar_t* t = _wgetenv(L"TEMP");
    if (t) return std::wstring(t);
#else
    const char* t = std::getenv("TEMP");
    if (t) return ds::to_wide(t);
#endif
    return std::nullopt;
}

void set_temp(const std::optional<std::wstring>& value) {
#ifdef _WIN32
    // On Windows an assignment with nothing after the equals sign removes the variable, so nullopt
    // needs no branch of its own here.
    _wputenv((L"TEMP=" + value.value_or(L"")).c_str());
#else
    // The last argument of setenv asks for an existing value to be overwritten; with 0 the old
    // TEMP would stay.
    if (value) setenv("TEMP", ds::to_narrow(*value).c_str(), 1);
    else unsetenv("TEMP");
#endif
}

using zv_test::message_of;

// Each test its own folder (ctest runs them in parallel), its own TEMP, a fixed clock and a
// captured console.
struct FileStreams : ::testing::Test {
    fs::path folder;
    std::wstring wfolder;
    std::optional<std::wstring> old_temp;
    ds::clock_function old_clock = nullptr;
    std::stringstream console;
    // The buffer std::cout had before the test; cout does not own its buffer, so the pointer has
    // to be kept here to be put back.
    std::streambuf* old_cout = nullptr;

    // The old TEMP is read before it is replaced. The folder is removed first because a run that
    // was cut short may have left files, and a leftover temp file would change which name is
    // chosen.
    void SetUp() override {
        folder = fs::absolute(std::string("fstreamtest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        wfolder = wide_of(folder);
        old_temp = get_temp();
        set_temp(wfolder);
        old_clock = ds::set_clock(&fixed_clock);
        random_calls = 0;
        qvs::set_temp_random(&fixed_random);
        old_cout = std::cout.rdbuf(console.rdbuf());
    }
    void TearDown() override {
        // Has to happen before the fixture is destroyed, since std::cout would otherwise keep
        // pointing at the buffer inside console.
        std::cout.rdbuf(old_cout);
        ds::set_clock(old_clock);
        // A null pointer selects the system's random source again.
        qvs::set_temp_random(nullptr);
        set_temp(old_temp);
        // With an error code the removal reports trouble instead of throwing, so a file that
        // cannot be deleted does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::wstring file(const std::wstring& name) const { return wfolder + sep + name; }
    fs::path native(const std::wstring& name) const { return folder / fs::path(name); }

    // Binary mode matters on Windows, where text mode would turn each line feed into two bytes.
    void put(const std::wstring& name, const bytes& content) const {
        std::ofstream out(native(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    // Opens the file anew on each call. Tests use it while a qvs::ofstream is still open on the
    // same file, which shows that written bytes arrive without a close.
    bytes get(const std::wstring& name) const {
        std::ifstream in(native(name), std::ios::binary);
        return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }
    std::string narrow(const std::wstring& path) const {
        std::string out;
        ds::append_narrow_lossy(out, path);
        return out;
    }
};

// The parts after the prefix are the fixed clock and the random word as 16 hexadecimal digits, so
// 0xab becomes 00000000000000ab.
const std::wstring name_ab = L"_123456_00000000000000ab.temp";
const std::wstring name_cd = L"_123456_00000000000000cd.temp";

TEST_F(FileStreams, TempFilePathIsCreatedWithARandomName) {
    const std::wstring path = qvs::temp_file_path(L"zvtrec");
    EXPECT_EQ(path, wfolder + sep + L"zvtrec" + name_ab);
    EXPECT_EQ(console.str(), "TEMP FILE: " + narrow(path) + "\n");
    ASSERT_TRUE(fs::exists(native(L"zvtrec" + name_ab)));
    EXPECT_EQ(fs::file_size(native(L"zvtrec" + name_ab)), 0u);

    // the system's source: two names differ beyond the clock
    qvs::set_temp_random(nullptr);
    EXPECT_NE(qvs::temp_file_path(L"zvtrec"), qvs::temp_file_path(L"zvtrec"));
}

TEST_F(FileStreams, TempFilePathNeverReusesAnExistingFile) {
    put(L"zvtogg" + name_ab, text("keep"));
    EXPECT_EQ(qvs::temp_file_path(L"zvtogg"), file(L"zvtogg" + name_cd));
    EXPECT_EQ(get(L"zvtogg" + name_ab), text("keep"));

    // every try meets a file: no name rather than someone else's file
    qvs::set_temp_random(&same_random);
    // With the same random word each time, every try yields the name ending in ab. The number of
    // tries is therefore limited, and the empty string is the sign of giving up.
    EXPECT_EQ(qvs::temp_file_path(L"zvtogg"), L"");
    EXPECT_EQ(get(L"zvtogg" + name_ab), text("keep"));
}

TEST_F(FileStreams, TempFilePathWithoutTempIsEmptyAndOpeningItFails) {
    // Without TEMP there is no folder to build on: the result is empty, yet the console line is
    // still printed.
    set_temp(std::nullopt);
    EXPECT_EQ(qvs::temp_file_path(L"zvtrec"), L"");
    EXPECT_EQ(console.str(), "TEMP FILE: \n");
    EXPECT_EQ(message_of([] { qvs::ofstream out(false, L""); }),
              L"qvs::ofstream: Fehler beim \u00f6ffnen der temp\u00f6r\u00e4ren Datei: ");
}

TEST_F(FileStreams, OpenFailureNamesThePath) {
    const std::wstring missing = file(L"missing") + sep + L"zvtrec_1.temp";
    const std::wstring expected = L"qvs::ofstream: Fehler beim \u00f6ffnen der temp\u00f6r\u00e4ren Datei: " + missing;
    EXPECT_EQ(message_of([&] { qvs::ofstream out(true, missing); }), expected);
    qvs::ofstream out(false, file(L"ok.bin"));
    EXPECT_EQ(message_of([&] { out.open(false, missing); }), expected);
    // The stream was open on ok.bin before; after the failed open it already reports the new path.
    EXPECT_EQ(out.path(), missing);

    // a missing TEMP folder: the first name comes back and opening it says where
    set_temp(file(L"missing"));
    EXPECT_EQ(qvs::temp_file_path(L"zvtrec"), file(L"missing") + sep + L"zvtrec" + name_ab);
}

TEST_F(FileStreams, AppendKeepsTheBytesAndWritesAtTheEndTruncateEmpties) {
    const std::wstring path = file(L"rec.bin");
    {
        qvs::ofstream out(false, path);
        out.write(3, "abc");
        EXPECT_EQ(out.tell(), 3u);
    }
    {
        // The first argument chooses append (true) or truncate (false).
        qvs::ofstream out(true, path);
        EXPECT_EQ(get(L"rec.bin"), text("abc"));
        // In append mode seeking to the start does not move the place of writing: "de" still lands
        // behind "abc". The argument of seek is an origin, not an offset; origin 2 is the end,
        // which is why tell gives 5 below.
        out.seek(0);
        out.write(2, "de");
        EXPECT_EQ(get(L"rec.bin"), text("abcde"));
        out.seek(2);
        EXPECT_EQ(out.tell(), 5u);
        out.close();
        // The path survives close, so reopen needs only the mode. The second reopen shows that
        // closing first is not required.
        out.reopen(true);
        out.write(1, "f");
        EXPECT_EQ(get(L"rec.bin"), text("abcdef"));
        out.reopen(false);
        EXPECT_EQ(get(L"rec.bin"), bytes());
        out.write(1, "g");
    }
    EXPECT_EQ(get(L"rec.bin"), text("g"));
    qvs::ofstream out(false, path);
    EXPECT_EQ(get(L"rec.bin"), bytes());
    EXPECT_EQ(message_of([&] { out.seek(3); }), L"qvs::ofstream: unknown seek origin 3");
}

TEST_F(FileStreams, ReadsMeetTheEndWithTheBytesThatWereThere) {
    bytes content(25000);
    // Multiplying by 7 alone would repeat every 256 bytes; the i / 251 term shifts the pattern, so
    // a block read from a wrong offset is noticed. Byte 0 is 0 and byte 10000 is (70000 + 39) mod
    // 256 = 151.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 7 + i / 251);
    put(L"big.bin", content);
    qvs::ifstream in(file(L"big.bin"));
    zbk::raw_vector<unsigned char> out;
    for (std::size_t offset : {0, 10000}) {
        ASSERT_TRUE(in.read(10000, out));
        ASSERT_EQ(out.size(), 10000u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + offset));
    }
    // A short read still counts as success; only a read that finds nothing returns false.
    ASSERT_TRUE(in.read(10000, out));
    ASSERT_EQ(out.size(), 5000u) << "only what the file held";
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 20000));
    EXPECT_TRUE(in.eof());
    // The extra element makes the size 5001, so a failed read that cleared or resized the buffer
    // would show.
    out.push_back(42);
    EXPECT_FALSE(in.read(10000, out));
    EXPECT_EQ(out.size(), 5001u) << "left as it was";

    const std::string line = "Reading 10000 Bytes from file: \"" + narrow(file(L"big.bin")) + "\"\n";
    // Four reads were made but three lines are expected: the read that started at the end prints
    // nothing.
    EXPECT_EQ(console.str(), line + line + line);

    // seeking after the end makes the stream readable again; a file that ends on a read boundary
    // answers false once nothing is left
    in.seek(15000);
    // 15000 + 10000 is exactly the file size, so this read is full and the next one finds nothing.
    // Seeking to 30000, past the end, is accepted and only the read after it fails.
    EXPECT_FALSE(in.eof());
    ASSERT_TRUE(in.read(10000, out));
    EXPECT_EQ(out.size(), 10000u);
    EXPECT_FALSE(in.read(1, out));
    in.seek(30000);
    EXPECT_FALSE(in.read(1, out));
    in.reopen();
    ASSERT_TRUE(in.read(1, out));
    EXPECT_EQ(out[0], content[0]);
}

TEST_F(FileStreams, StringsAreReadUpToTheLineFeed) {
    // The byte E9 becomes the single unit U+00E9. The two line feeds in a row give an empty string
    // that counts as read, whereas "Bob" has no line feed and is refused.
    put(L"names.bin", text("Anna\nRen\xe9\n\nBob"));
    qvs::ifstream in(file(L"names.bin"));
    std::wstring name;
    for (const std::wstring& expected : {std::wstring(L"Anna"), std::wstring(L"Ren\u00e9"), std::wstring()}) {
        ASSERT_TRUE(in.read(name));
        EXPECT_EQ(name, expected);
    }
    EXPECT_EQ(console.str(), "");
    EXPECT_FALSE(in.read<std::wstring>(name)) << "no line feed before the end";
    EXPECT_EQ(console.str(), "std::ifstream: reached EOF while reading string from stream!\n");
    EXPECT_FALSE(in.read(name));

    put(L"anna.bin", text("Anna\n"));
    qvs::ifstream anna(file(L"anna.bin"));
    ASSERT_TRUE(anna.read(name));
    EXPECT_EQ(name, L"Anna");
    EXPECT_FALSE(anna.read(name));
}

TEST_F(FileStreams, TypedValuesRoundTripLittleEndian) {
    ds::sp::recording_header header;
    header.magic = ds::sp::recording_magic;
    header.version = ds::sp::recording_version;
    header.footer_offset = 0x0102030405060708;
    header.audio_size = -2;
    {
        qvs::ofstream out(false, file(L"typed.bin"));
        out.write(std::uint16_t(0x1234));
        out.write(std::uint32_t(0x89ABCDEF));
        // The negative number is 0xFEFDFCFBFAF9F8F8 in two's complement, so its lowest byte F8
        // comes first in the file.
        out.write(std::int64_t(-0x0102030405060708));
        out.write(header);
        // Writing a string adds a line feed, the very mark the string read looks for; it is the
        // last expected byte.
        out.write(std::string("Anna"));
    }
    const bytes expected = {0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE,
                            0x11, 0x47, 0x15, 0x08, 0x01, 0x00, 0x00, 0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03,
                            0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'A',  'n',  'n',  'a',
                            '\n'};
    EXPECT_EQ(get(L"typed.bin"), expected);

    qvs::ifstream in(file(L"typed.bin"));
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    ds::sp::recording_header back;
    std::wstring name;
    // The && keeps the reads in file order, and each target's type decides how many bytes are
    // taken: 2, 4, 8, 24 for the header, then up to the line feed.
    ASSERT_TRUE(in.read(u16) && in.read(u32) && in.read(u64) && in.read(back) && in.read(name));
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0x89ABCDEFu);
    EXPECT_EQ(static_cast<std::int64_t>(u64), -0x0102030405060708);
    EXPECT_EQ(back.magic, ds::sp::recording_magic);
    EXPECT_EQ(back.version, 1u);
    EXPECT_EQ(back.footer_offset, 0x0102030405060708);
    EXPECT_EQ(back.audio_size, -2);
    EXPECT_EQ(name, L"Anna");

    // at the end every target is left zero
    u16 = 1, u32 = 1, u64 = 1;
    EXPECT_FALSE(in.read(u16));
    EXPECT_FALSE(in.read(u32));
    EXPECT_FALSE(in.read(u64));
    EXPECT_FALSE(in.read(back));
    EXPECT_EQ(u16 | u32 | u64, 0u);
    EXPECT_EQ(back.magic | back.version, 0u);
    EXPECT_EQ(back.footer_offset | back.audio_size, 0);
}

TEST_F(FileStreams, TypedReadsThatMeetTheEndMidValueLeaveZero) {
    put(L"short.bin", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23});
    using reader = std::function<bool(qvs::ifstream&, std::uint64_t&)>;
    // Each position leaves one byte too few in the 23-byte file: 1 for a u16, 3 for a u32, 7 for a
    // u64 and 23 for the 24-byte header. The targets start at 1, so a zero afterwards must come
    // from the read.
    const std::vector<std::pair<std::uint64_t, reader>> cases = {
        {22, [](qvs::ifstream& in, std::uint64_t& value) { std::uint16_t v = 1; const bool ok = in.read(v); value = v; return ok; }},
        {20, [](qvs::ifstream& in, std::uint64_t& value) { std::uint32_t v = 1; const bool ok = in.read(v); value = v; return ok; }},
        {16, [](qvs::ifstream& in, std::uint64_t& value) { return in.read(value); }},
        {0, [](qvs::ifstream& in, std::uint64_t& value) {
             ds::sp::recording_header h;
             h.magic = 1;
             const bool ok = in.read(h);
             // Combining the fields with "or" makes the result nonzero if a single one of them was
             // left set.
             value = h.magic | h.version | static_cast<std::uint64_t>(h.footer_offset | h.audio_size);
             return ok;
         }},
    };
    for (const auto& [position, read] : cases) {
        qvs::ifstream in(file(L"short.bin"));
        in.seek(position);
        std::uint64_t value = 1;
        EXPECT_FALSE(read(in, value)) << position;
        EXPECT_EQ(value, 0u) << position;
    }
    // Unlike the output stream, an input stream on a missing file does not throw when constructed;
    // its reads return false and zero the number.
    qvs::ifstream missing(file(L"nothing.bin"));
    zbk::raw_vector<unsigned char> out;
    std::uint32_t v = 1;
    EXPECT_FALSE(missing.read(10, out));
    EXPECT_FALSE(missing.read(v));
    EXPECT_EQ(v, 0u);
}

TEST_F(FileStreams, EveryOperationWithoutAStreamThrows) {
    qvs::ofstream out;
    qvs::ifstream in;
    zbk::raw_vector<unsigned char> buffer;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint64_t u64;
    ds::sp::recording_header header;
    std::wstring name;
    // Default-constructed streams have no file behind them. The uninitialised targets are harmless
    // because each call must throw before using them, and the writing calls share the message that
    // speaks of reading.
    const std::vector<std::function<void()>> operations = {
        [&] { out.close(); },
        [&] { out.seek(0); },
        [&] { out.tell(); },
        [&] { out.write(1, "a"); },
        [&] { out.write(std::uint16_t(1)); },
        [&] { out.write(std::uint32_t(1)); },
        [&] { out.write(std::int64_t(1)); },
        [&] { out.write(header); },
        [&] { out.write(std::string("a")); },
        [&] { in.reopen(); },
        [&] { in.seek(0); },
        [&] { in.eof(); },
        [&] { in.read(1, buffer); },
        [&] { in.read(u16); },
        [&] { in.read(u32); },
        [&] { in.read(u64); },
        [&] { in.read(header); },
        [&] { in.read(name); },
    };
    for (std::size_t i = 0; i < operations.size(); ++i)
        EXPECT_EQ(message_of(operations[i]), L"FILE: Can't read from non existing filestream! filestream ptr is 0!") << i;
}

TEST_F(FileStreams, AFailedWriteIsReported) {
#ifdef _WIN32
    GTEST_SKIP() << "no device that is always full";
#else
    // On Linux this device opens normally and refuses every write for lack of space. Four bytes
    // would fit in a buffer, so the error shows only if write pushes them out before it returns.
    qvs::ofstream out(false, L"/dev/full");
    EXPECT_EQ(message_of([&] { out.write(4, "abcd"); }), L"qvs::ofstream: write failed: /dev/full");
    EXPECT_EQ(message_of([&] { out.write(std::uint32_t(7)); }), L"qvs::ofstream: write failed: /dev/full");
#endif
}

TEST_F(FileStreams, NonAsciiFolderNames) {
#ifdef _WIN32
    const std::wstring name = L"caf\u00e9 \u0416";
    const fs::path sub = folder / fs::path(name);
#else
    const std::string utf8 = "caf\xc3\xa9"; // natively a name is its bytes, one unit each
    const std::wstring name = ds::to_wide(utf8);
    const fs::path sub = folder / utf8;
#endif
    fs::create_directories(sub);
    set_temp(file(name));
    const std::wstring path = qvs::temp_file_path(L"zvtrec");
    ASSERT_EQ(path, file(name) + sep + L"zvtrec" + name_ab);
    {
        qvs::ofstream out(false, path);
        out.write(std::string("hello"));
    }
    // The file is looked up through the native path, not the converted one, so a name mangled on
    // the way would not be found. The size is five letters plus the line feed.
    EXPECT_EQ(fs::file_size(sub / ("zvtrec" + ds::to_narrow(name_ab))), 6u);
    qvs::ifstream in(path);
    zbk::raw_vector<unsigned char> out;
    ASSERT_TRUE(in.read(100, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello\n");
}

} // namespace
