#pragma once
// A fetched file on its way to disk. The blocks go to "<path>.part"; only a file that holds
// exactly the offered number of bytes is renamed to the chosen path. A cut, short or failed
// transfer, a cancel or a writer dropped early leaves nothing behind.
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
    // opens a file for binary writing (replacing what is there); null when it cannot
    using opener = std::function<std::unique_ptr<std::ostream>(const std::filesystem::path&)>;

    // throws ds::filesystem::open_failed when the part file cannot be made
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
    std::wstring part_path() const { return path_ + L".part"; }
    std::uint64_t written() const { return written_; }
    std::uint64_t expected() const { return expected_; }

private:
    [[noreturn]] void fail(const std::wstring& why);

    std::wstring path_;
    std::filesystem::path part_, target_;
    std::uint64_t expected_;
    std::uint64_t written_ = 0;
    std::unique_ptr<std::ostream> out_;
    bool done_ = false;
};

} // namespace ds::cc
