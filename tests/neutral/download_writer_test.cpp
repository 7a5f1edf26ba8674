#include "controller_common/download_writer.hpp"

#include "foundation/strings.hpp"
#include "support/helpers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <streambuf>
#include <vector>

namespace fs = std::filesystem;
using ds::cc::download_failed;
using ds::cc::download_writer;

namespace {

// each test its own folder (ctest runs them side by side)
class DownloadWriter : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("zv_download_") + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::wstring path(const char* name) const { return ds::to_wide((dir_ / name).string()); }
    static std::vector<unsigned char> bytes(std::size_t n, unsigned seed) {
        std::vector<unsigned char> b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 31 + seed);
        return b;
    }
    static std::vector<unsigned char> read(const std::wstring& p) {
        std::ifstream in(ds::to_narrow(p), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::size_t files() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }

    fs::path dir_;
};

// takes so many bytes, then refuses every further one
class failing_buffer : public std::streambuf {
public:
    explicit failing_buffer(std::size_t room) : room_(room) {}

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        const auto taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<std::size_t>(taken);
        return taken;
    }
    int_type overflow(int_type c) override { return xsputn(nullptr, 1) == 1 ? c : traits_type::eof(); }

private:
    std::size_t room_;
};

struct failing_stream : std::ostream {
    explicit failing_stream(std::size_t room) : std::ostream(nullptr), buffer(room) { rdbuf(&buffer); }
    failing_buffer buffer;
};

} // namespace

TEST_F(DownloadWriter, BlocksMakeTheFileUnderItsNameOnlyWhenWhole) {
    const auto a = bytes(100, 1), b = bytes(50, 2);
    download_writer w(path("f.bin"), 150);
    // "f.bin.<8 hex digits>.part" beside the chosen name
    const std::wstring part = w.part_path();
    ASSERT_EQ(part.size(), path("f.bin").size() + 14);
    EXPECT_EQ(part.substr(0, path("f.bin.").size()), path("f.bin."));
    EXPECT_EQ(part.substr(part.size() - 5), L".part");
    EXPECT_TRUE(fs::exists(ds::to_narrow(part)));
    w.write(a.data(), a.size());
    w.write(b.data(), b.size());
    EXPECT_FALSE(fs::exists(dir_ / "f.bin"));
    w.finish();
    auto expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(read(path("f.bin")), expected);
    EXPECT_EQ(files(), 1u);
    // finished is finished
    EXPECT_THROW(w.finish(), download_failed);
    EXPECT_TRUE(fs::exists(dir_ / "f.bin"));
}

TEST_F(DownloadWriter, EmptyFileAndAnOldFileReplaced) {
    { std::ofstream(dir_ / "e.txt") << "older content"; }
    download_writer w(path("e.txt"), 0);
    w.finish();
    EXPECT_TRUE(read(path("e.txt")).empty());
    EXPECT_EQ(files(), 1u);
}

// a short transfer, one that grows past its size, a failing write and a cancel: no file stays
TEST_F(DownloadWriter, WhatDoesNotArriveWholeLeavesNothing) {
    const auto block = bytes(100, 3);
    struct row {
        const char* name;
        std::size_t room; // bytes the disk takes
        std::uint64_t offered;
        bool cancel;
        const wchar_t* message;
    };
    const row rows[] = {
        {"short", 1000, 150, false, L"The file arrived with 100 of 150 bytes."},
        {"long", 1000, 60, false, L"More bytes arrived than the file has."},
        {"disk full", 40, 150, false, L"The file could not be written."},
        {"cancelled", 1000, 150, true, L""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::wstring target = path("x.bin");
        {
            download_writer w(target, r.offered, [&](const fs::path& p) -> std::unique_ptr<std::ostream> {
                std::ofstream(p, std::ios::binary); // the part file exists on disk
                return std::make_unique<failing_stream>(r.room);
            });
            EXPECT_TRUE(fs::exists(ds::to_narrow(w.part_path())));
            if (r.cancel) {
                w.write(block.data(), block.size());
                w.discard();
            } else {
                EXPECT_EQ(zv_test::message_of([&] {
                              w.write(block.data(), block.size());
                              w.finish();
                          }),
                          r.message);
            }
            EXPECT_EQ(files(), 0u);
        }
        EXPECT_EQ(files(), 0u);
    }
}

TEST_F(DownloadWriter, DroppedBeforeTheEndRemovesThePart) {
    const auto block = bytes(10, 4);
    {
        download_writer w(path("d.bin"), 20);
        w.write(block.data(), block.size());
    }
    EXPECT_EQ(files(), 0u);
}

TEST_F(DownloadWriter, AFolderThatIsNotThereCannotBeOpened) {
    EXPECT_THROW(download_writer(path("missing/f.bin"), 1), ds::filesystem::open_failed);
}

// A browser's unfinished "report.pdf.part" beside the chosen "report.pdf" is none of the
// download's business: it stays byte for byte whether the download is cancelled, dropped, fails
// or finishes (the chosen file itself the user chose to replace).
TEST_F(DownloadWriter, AnotherPartFileBesideTheChosenNameSurvivesEveryEnd) {
    const auto theirs = bytes(300, 7), block = bytes(100, 8);
    enum class end { cancelled, dropped, short_file, too_long, finished };
    for (const end e : {end::cancelled, end::dropped, end::short_file, end::too_long, end::finished}) {
        SCOPED_TRACE(static_cast<int>(e));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "report.pdf.part", std::ios::binary)
            .write(reinterpret_cast<const char*>(theirs.data()), static_cast<std::streamsize>(theirs.size()));
        { std::ofstream(dir_ / "report.pdf") << "the old report"; }
        {
            download_writer w(path("report.pdf"), e == end::too_long ? 50 : 100);
            EXPECT_NE(w.part_path(), path("report.pdf.part"));
            if (e == end::cancelled) w.discard();
            if (e == end::short_file) {
                EXPECT_THROW(w.finish(), download_failed);
            }
            if (e == end::too_long) {
                EXPECT_THROW(w.write(block.data(), block.size()), download_failed);
            }
            if (e == end::finished) {
                w.write(block.data(), block.size());
                w.finish();
            }
        }
        EXPECT_EQ(read(path("report.pdf.part")), theirs);
        EXPECT_EQ(files(), 2u);
        const std::string old_report = "the old report";
        EXPECT_EQ(read(path("report.pdf")),
                  e == end::finished ? block : std::vector<unsigned char>(old_report.begin(), old_report.end()));
    }
}

// A name another file took between the look and the creation is left to that file: the next
// name is tried. A folder that makes nothing is tried once, and nothing is removed.
TEST_F(DownloadWriter, ANameTakenMeanwhileIsLeftAloneAndAnotherIsTried) {
    std::vector<fs::path> asked;
    {
        download_writer w(path("r.bin"), 10, [&](const fs::path& p) -> std::unique_ptr<std::ostream> {
            asked.push_back(p);
            if (asked.size() == 1) {
                std::ofstream(p, std::ios::binary) << "somebody else's"; // takes the name first
                return nullptr;
            }
            return std::make_unique<std::ofstream>(p, std::ios::binary);
        });
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[0], asked[1]);
        EXPECT_EQ(ds::to_narrow(w.part_path()), asked[1].string());
        w.discard();
    }
    std::ifstream kept(asked[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "somebody else's");
    EXPECT_EQ(files(), 1u);

    int tries = 0;
    EXPECT_THROW(download_writer(path("n.bin"), 1,
                                 [&](const fs::path&) -> std::unique_ptr<std::ostream> {
                                     ++tries;
                                     return nullptr;
                                 }),
                 ds::filesystem::open_failed);
    EXPECT_EQ(tries, 1);
    EXPECT_EQ(files(), 1u);
}

// the writer's own file: written through to the end, also in blocks larger than its buffer
// A long name the folder holds: its part file's name is cut to what a folder holds too, and its
// path to what Windows opens where the chosen one fits it; the file arrives under its own name.
TEST_F(DownloadWriter, ALongNameGetsAPartFileOfANameAndPathWindowsTakes) {
    const std::size_t folder = path("").size();
    ASSERT_LT(folder, 200u);
    const auto block = bytes(10, 4);
    for (const std::size_t name_size : {std::size_t(255), std::size_t(250), 259 - folder, 245 - folder, std::size_t(5)}) {
        SCOPED_TRACE(name_size);
        const std::string name = std::string(name_size - 4, 'n') + ".pdf";
        const std::wstring target = path(name.c_str());
        download_writer w(target, block.size());
        const std::wstring part = w.part_path();
        EXPECT_EQ(part.substr(0, folder), path(""));
        const std::wstring part_name = part.substr(folder);
        EXPECT_LE(part_name.size(), 255u);
        EXPECT_LE(part.size(), std::max<std::size_t>(259, target.size()));
        // as much of the name as fits, then the part's own mark
        const std::size_t kept = part_name.size() - 14;
        EXPECT_EQ(part_name.substr(0, kept), ds::to_wide(name.substr(0, kept)));
        EXPECT_EQ(kept, std::min({name_size, std::size_t(241), std::max<std::size_t>(259, target.size()) - folder - 14}));
        w.write(block.data(), block.size());
        w.finish();
        EXPECT_EQ(read(target), block);
        fs::remove(dir_ / name);
    }
}

TEST_F(DownloadWriter, LargeAndSmallBlocksArriveInOrder) {
    const auto large = bytes(200 * 1024 + 3, 5), small = bytes(7, 6);
    download_writer w(path("l.bin"), large.size() + 2 * small.size());
    w.write(small.data(), small.size());
    w.write(large.data(), large.size());
    w.write(small.data(), small.size());
    w.finish();
    auto expected = small;
    expected.insert(expected.end(), large.begin(), large.end());
    expected.insert(expected.end(), small.begin(), small.end());
    EXPECT_EQ(read(path("l.bin")), expected);
    EXPECT_EQ(files(), 1u);
}
