#pragma once
// A fetched file on its way to disk. The blocks go to a part file beside the chosen path, made
// exclusively under a name that was free ("<path>.<8 hex digits>.part", the chosen name cut where
// the part file's name or path would grow beyond what Windows takes): no file of anybody else's
// is truncated or removed. Only a file that holds exactly the offered number of bytes is renamed
// to the chosen path (replacing a file there, which the user chose to replace). A cut, short or
// failed transfer, a cancel or a writer dropped early removes the part file and nothing else.
#include "foundation/exception.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace ds::cc {

// the file could not be written or did not arrive whole; the message says which
class download_failed : public ds::exception {
public:
    explicit download_failed(std::wstring message) : ds::exception(std::move(message)) {}
};

class download_writer {
public:
    // Creates the file for binary writing, exclusively: null when a file of that name is there
    // already or the file cannot be made.
    using opener = std::function<std::unique_ptr<std::ostream>(const std::filesystem::path&)>;

    // How many part names the writer tries before it gives up.
    static constexpr int part_name_tries = 100;

    // throws ds::filesystem::open_failed when no part file can be made
    download_writer(const std::wstring& path, std::uint64_t expected_size, opener open = {});
    download_writer(const download_writer&) = delete;
    download_writer& operator=(const download_writer&) = delete;
    ~download_writer(); // a writer that did not finish removes its part file

    // appends a block; throws download_failed (and removes the part file) when the write fails
    // or the file would grow past the offered size
    void write(const unsigned char* data, std::size_t size);
    // the last block came: checks the count and renames the part file to the path; throws
    // download_failed (and removes the part file) when the count differs or the rename fails
    void finish();
    // closes and removes the part file
    void discard() noexcept;

    const std::wstring& path() const { return path_; }
    // the part file this writer made
    const std::wstring& part_path() const { return part_name_; }
    std::uint64_t written() const { return written_; }
    std::uint64_t expected() const { return expected_; }

private:
    [[noreturn]] void fail(const std::wstring& why);

    std::wstring path_, part_name_;
    std::filesystem::path part_, target_;
    std::uint64_t expected_;
    std::uint64_t written_ = 0;
    std::unique_ptr<std::ostream> out_;
    bool done_ = false;
};

} // namespace ds::cc
