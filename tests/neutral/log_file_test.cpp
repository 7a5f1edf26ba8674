/*
 * Checks that one text written to a log reaches three places in three forms: the line sender, the
 * console and the log file. The fixture gives each test a folder of its own, catches the first two
 * outputs in members and learns the file's path from a short-lived log. Tests write through logs
 * in an inner block and read the file back once those logs are gone.
 */
#include "foundation/exception.hpp"
#include "foundation/log_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// each test its own folder: ctest runs them in parallel
std::wstring folder_name;
std::wstring test_folder() { return folder_name; }

// Narrows the path character by character, which holds as long as folder and file names are plain
// ASCII.
std::string read_all(const std::wstring& path) {
    std::string narrow;
    for (wchar_t c : path) narrow += static_cast<char>(c);
    std::ifstream in(narrow, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LogFile : ::testing::Test {
    std::vector<std::wstring> sent;
    std::wstringstream console;
    std::wstreambuf* old = nullptr;
    std::wstring path;
    void SetUp() override {
        const std::string name = std::string("logtest-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(name);
        folder_name.assign(name.begin(), name.end());
        ds::set_log_folder_function(&test_folder);
        ds::set_log_line_sender([this](const std::wstring& t) { sent.push_back(t); });
        old = std::wcout.rdbuf(console.rdbuf());
        {
            // Opened only to ask for the path; the block closes it before the file is removed.
            ds::log_file probe;
            path = probe.path();
        }
        std::string narrow;
        for (wchar_t c : path) narrow += static_cast<char>(c);
        // Logs append, so records left by an earlier run would upset the exact size check.
        std::remove(narrow.c_str());
    }
    void TearDown() override {
        // The buffer belongs to the fixture, so std::wcout must let go of it before the fixture is
        // destroyed.
        std::wcout.rdbuf(old);
        ds::set_log_line_sender(nullptr);
        ds::set_log_folder_function(nullptr);
    }
};

TEST_F(LogFile, NewlinesBecomeBlanksAndRecordsAreStamped) {
    {
        ds::log_file log;
        ASSERT_TRUE(log.is_open());
        log.write(L"a\nb\n");
    }
    ASSERT_EQ(sent, (std::vector<std::wstring>{L"a b "}));
    EXPECT_EQ(console.str(), L"a\nb\n");
    const std::string file = read_all(path);
    // '[' + 25 characters of time + "] " + "a b " makes 32.
    ASSERT_EQ(file.size(), 1 + 25 + 2 + 4) << file;
    EXPECT_EQ(file[0], '[');
    EXPECT_EQ(file[25], '\n') << "the ctime text with its newline";
    EXPECT_EQ(file.substr(26), "] a b ");
}

TEST_F(LogFile, KeepaliveLinesReachOnlyTheBroker) {
    {
        ds::log_file log;
        log.write(L"(SSL-PING) TX bytes: 5   RX bytes: 7\n");
        // The filter minds case: the lower-case twin is kept in the file.
        log.write(L"(ssl-ping) stays\n");
    }
    EXPECT_EQ(sent.size(), 2u);
    const std::string file = read_all(path);
    EXPECT_EQ(file.find("SSL-PING"), std::string::npos);
    EXPECT_NE(file.find("(ssl-ping) stays "), std::string::npos);
}

TEST_F(LogFile, TwoLogsAppendAndAFailingSendStillWritesTheFile) {
    // The exception has to end inside write(), with its message on std::wcerr.
    ds::set_log_line_sender([](const std::wstring&) { throw ds::exception(L"not connected"); });
    std::wstringstream errors;
    std::wstreambuf* old_err = std::wcerr.rdbuf(errors.rdbuf());
    {
        ds::log_file first, second;
        first.write(L"one\n");
        second.write(L"two \u20AC\n"); // not in the ANSI log: becomes '?'
    }
    std::wcerr.rdbuf(old_err);
    EXPECT_NE(errors.str().find(L"not connected"), std::wstring::npos);
    const std::string file = read_all(path);
    EXPECT_NE(file.find("] one "), std::string::npos);
    EXPECT_NE(file.find("] two ? "), std::string::npos);
}

} // namespace
