#include "controller_common/download_writer.hpp"

#include "foundation/strings.hpp"

#include <fstream>
#include <system_error>

namespace ds::cc {

namespace {

// Windows opens the wide name itself; natively each unit of a name is the byte it came from.
std::filesystem::path to_path(const std::wstring& name) {
#ifdef _WIN32
    return std::filesystem::path(name);
#else
    return std::filesystem::path(to_narrow(name));
#endif
}

std::unique_ptr<std::ostream> open_file(const std::filesystem::path& p) {
    auto f = std::make_unique<std::ofstream>(p, std::ios::binary | std::ios::trunc);
    if (!f->is_open()) return nullptr;
    return f;
}

} // namespace

download_writer::download_writer(const std::wstring& path, std::uint64_t expected_size, opener open)
    : path_(path), expected_(expected_size) {
    try {
        part_ = to_path(part_path());
        target_ = to_path(path);
    } catch (const ds::exception&) {
        throw filesystem::open_failed(path);
    }
    out_ = open ? open(part_) : open_file(part_);
    if (!out_ || !*out_) {
        out_.reset();
        std::error_code ignored;
        std::filesystem::remove(part_, ignored);
        throw filesystem::open_failed(path);
    }
}

download_writer::~download_writer() {
    if (!done_) discard();
}

void download_writer::fail(const std::wstring& why) {
    discard();
    throw download_failed(why);
}

void download_writer::write(const unsigned char* data, std::size_t size) {
    if (done_ || !out_) throw download_failed(L"The file is not open for writing.");
    if (size > expected_ - written_) fail(L"More bytes arrived than the file has.");
    out_->write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!*out_) fail(L"The file could not be written.");
    written_ += size;
}

void download_writer::finish() {
    if (done_ || !out_) throw download_failed(L"The file is not open for writing.");
    out_->flush();
    const bool flushed = static_cast<bool>(*out_);
    out_.reset(); // closes it
    if (!flushed) fail(L"The file could not be written.");
    if (written_ != expected_)
        fail(L"The file arrived with " + std::to_wstring(written_) + L" of " + std::to_wstring(expected_) + L" bytes.");
    std::error_code error;
    std::filesystem::rename(part_, target_, error);
    if (error) fail(L"The file could not be saved under its name.");
    done_ = true;
}

void download_writer::discard() noexcept {
    out_.reset();
    done_ = true;
    std::error_code ignored;
    std::filesystem::remove(part_, ignored);
}

} // namespace ds::cc
