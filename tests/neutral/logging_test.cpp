/*
 * Checks the logger's text, colours and thread behaviour, the debug line and the buffer that
 * flushes by line. The fixture points the one shared logger at a string stream and puts a recorder
 * in place of the colour function, so the order of colour changes and text can be compared without
 * a real console. The flushing buffer is tested apart from the logger, over a string buffer that
 * notes its flushes.
 */
#include "foundation/logging.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<int> colours;
std::ostringstream* sink_for_colours = nullptr;
std::vector<std::string> seen_at_colour;
// Stores the text written so far beside each colour, which is how a test can tell whether a colour
// came before or after the record.
void record_colour(int attribute) {
    colours.push_back(attribute);
    seen_at_colour.push_back(sink_for_colours ? sink_for_colours->str() : "");
}

struct Captured : ::testing::Test {
    std::ostringstream out;
    logger::colour_function before = nullptr;
    void SetUp() override {
        logger::instance().set_sink(&out);
        colours.clear();
        seen_at_colour.clear();
        sink_for_colours = &out;
        // The earlier function is kept so that TearDown can put it back; the setter is static and
        // outlives the test.
        before = logger::set_colour_function(&record_colour);
    }
    void TearDown() override {
        logger::set_colour_function(before);
        sink_for_colours = nullptr;
        // The logger would otherwise keep a pointer to a stream that dies with the fixture.
        logger::instance().set_sink(&std::cout);
    }
};

TEST_F(Captured, LevelColoursWrapTheRecord) {
    logger::instance().error_at(__FILE__, __func__, __LINE__) << "broken: " << 42 << "\n";
    EXPECT_EQ(out.str(), "broken: 42\n");
    // The level's colour first, then 0x07 to go back to plain.
    EXPECT_EQ(colours, (std::vector<int>{0x0C, 0x07}));
    EXPECT_EQ(seen_at_colour[0], "") << "colour set before the text";
    EXPECT_EQ(seen_at_colour[1], "broken: 42\n") << "plain after it";
    colours.clear();
    logger::instance().debug_at(__FILE__, __func__, __LINE__) << "quiet\n";
    EXPECT_EQ(colours, (std::vector<int>{0x07})) << "debug leaves the colour as it was";
    colours.clear();
    logger::instance().warn_at(__FILE__, __func__, __LINE__) << "w";
    logger::instance().info_at(__FILE__, __func__, __LINE__) << "i";
    // Two records give two pairs: 0x0E and 0x07 for the warning, 0x0A and 0x07 for the
    // information.
    EXPECT_EQ(colours, (std::vector<int>{0x0E, 0x07, 0x0A, 0x07}));
}

TEST_F(Captured, FragmentsNeedNoFormattingAndNeverThrow) {
    // The first number is the largest of 64 bits. Of the wide text, U+20AC has no single-byte form
    // and becomes '?', U+00E4 becomes the byte E4, and the null pointer adds nothing.
    logger::instance().info_at("a", "b", 1) << std::string("n=") << std::uint64_t(18446744073709551615ull) << " "
                                            << std::int64_t(-5) << " " << std::uint32_t(7)
                                            << std::wstring(L"\u20AC\u00E4x") << static_cast<const char*>(nullptr);
    EXPECT_EQ(out.str(), "n=18446744073709551615 -5 7?\xE4x");
}

TEST_F(Captured, LogSourcePrefixesItsDescription) {
    ds::log_source source(L"connection");
    source.wlog(L"retrying\n");
    EXPECT_EQ(out.str(), "connection: retrying\n");
    // The same colour as warn_at gives.
    EXPECT_EQ(colours.front(), 0x0E);
}

TEST_F(Captured, RecordsOfTwoThreadsDoNotInterleave) {
    auto writer = [](char c) {
        // Text and newline are separate fragments, so a record must hold the sink until its
        // statement ends, or the other thread could slip in between.
        for (int i = 0; i < 200; ++i) logger::instance().info_at("", "", 0) << std::string(50, c) << "\n";
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    std::istringstream lines(out.str());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_TRUE(line == std::string(50, 'a') || line == std::string(50, 'b')) << line;
    }
    // 2 threads with 200 records each; a lost or split line would change the count.
    EXPECT_EQ(count, 400);
}

} // namespace

namespace {

TEST_F(Captured, DebugLineIsWrittenWholeWhenItsLastCopyGoes) {
    {
        const ds::debug_line line = ds::debug_log() << L"grab " << 3 << L" of " << -4;
        // Copies share one text: the newline added through the first still ends the single line
        // that is written.
        const ds::debug_line copy = line;
        line << L"\n";
        EXPECT_EQ(out.str(), ""); // still being written
    }
    EXPECT_EQ(out.str(), "grab 3 of -4\n");
    // A temporary line is written at the end of its statement. The null pointer adds nothing and
    // the Cyrillic letter becomes '?'.
    ds::debug_log() << static_cast<const wchar_t*>(nullptr) << L"\u0416\n";
    EXPECT_EQ(out.str(), "grab 3 of -4\n?\n");
}

} // namespace

namespace {

// what reached the console and when it was flushed
template <class Char> struct flush_counter : std::basic_stringbuf<Char> {
    std::vector<std::basic_string<Char>> flushed; // the text at each flush
    // Called when the stream buffer is asked to flush; 0 reports success.
    int sync() override {
        flushed.push_back(this->str());
        return 0;
    }
};

TEST(LineFlushingBuffer, FlushesAtEachLinesEndAndOnlyThere) {
    flush_counter<char> narrow;
    ds::line_flushing_buffer<char> n(&narrow);
    std::ostream out(&n);
    // The first text ends a line and is flushed; "half" stays waiting.
    out << "~~> hm::idle_state --> send_grab_state\n" << "half";
    EXPECT_EQ(narrow.flushed, std::vector<std::string>{"~~> hm::idle_state --> send_grab_state\n"});
    // Two more flushes: one for the single '\n', and one for the last text, although it holds two
    // line ends.
    out << " a line" << '\n' << "two\nlines\n";
    EXPECT_EQ(narrow.flushed.size(), 3u);
    EXPECT_EQ(narrow.flushed.back(), "~~> hm::idle_state --> send_grab_state\nhalf a line\ntwo\nlines\n");

    flush_counter<wchar_t> wide;
    ds::line_flushing_buffer<wchar_t> w(&wide);
    std::wostream wout(&w);
    wout << L"Kicking user (id=" << 7 << L").\n";
    ASSERT_EQ(wide.flushed.size(), 1u);
    EXPECT_EQ(wide.flushed[0], L"Kicking user (id=7).\n");
}

} // namespace
