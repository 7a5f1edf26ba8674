#include "controller_common/download_writer.hpp"

#include "foundation/strings.hpp"
#include "protocol/offered_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <streambuf>
#include <system_error>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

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

// Writes to a file this writer created itself, through the descriptor of that creation.
class descriptor_buffer : public std::streambuf {
public:
    explicit descriptor_buffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    descriptor_buffer(const descriptor_buffer&) = delete;
    descriptor_buffer& operator=(const descriptor_buffer&) = delete;
    ~descriptor_buffer() override {
        drain();
#ifdef _WIN32
        _close(fd_);
#else
        ::close(fd_);
#endif
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        // a block larger than the buffer goes straight to the file
        if (n < static_cast<std::streamsize>(sizeof buffer_)) return std::streambuf::xsputn(data, n);
        if (!drain()) return 0;
        return put(data, static_cast<std::size_t>(n)) ? n : 0;
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    bool drain() {
        const auto n = static_cast<std::size_t>(pptr() - pbase());
        const bool ok = failed_ ? false : put(pbase(), n);
        setp(buffer_, buffer_ + sizeof buffer_);
        return ok;
    }
    bool put(const char* data, std::size_t n) {
        while (n > 0 && !failed_) {
            const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
#ifdef _WIN32
            const int wrote = _write(fd_, data, chunk);
#else
            const auto wrote = ::write(fd_, data, chunk);
#endif
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) failed_ = true;
            else {
                data += wrote;
                n -= static_cast<std::size_t>(wrote);
            }
        }
        return !failed_;
    }

    int fd_;
    bool failed_ = false;
    char buffer_[64 * 1024];
};

class descriptor_stream : public std::ostream {
public:
    explicit descriptor_stream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

private:
    descriptor_buffer buffer_;
};

std::unique_ptr<std::ostream> create_file(const std::filesystem::path& p) {
#ifdef _WIN32
    const int fd = _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
    if (fd < 0) return nullptr;
    return std::make_unique<descriptor_stream>(fd);
}

// eight hex digits that differ from writer to writer and run to run
std::wstring part_word() {
    static std::atomic<std::uint32_t> count{0};
    std::uint32_t word = (count++ + 1) * 0x9E3779B9u ^
                         static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        word ^= device();
    } catch (...) {
        // the count and the clock alone still make a new name
    }
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out(8, L'0');
    for (std::size_t i = 8; i-- > 0; word >>= 4) out[i] = digits[word & 0xFu];
    return out;
}

// The part file's name beside the chosen one: "<name>.<word>.part", the name cut so that the part
// file's name stays within what a folder holds and its path within what Windows opens (or the
// chosen path's own length, where that is longer).
std::wstring part_name_for(const std::wstring& path, const std::wstring& word) {
    constexpr std::size_t most_path = 259;
    const std::wstring suffix = L"." + word + L".part";
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::size_t folder = slash == std::wstring::npos ? 0 : slash + 1; // the units before the name
    const std::size_t path_room = std::max(most_path, path.size());
    std::size_t keep = std::min(path.size() - folder, ps::max_file_name - suffix.size());
    keep = folder + suffix.size() >= path_room ? 0 : std::min(keep, path_room - folder - suffix.size());
    std::wstring name = path.substr(0, folder + keep);
    // a pair of surrogates is not cut in two
    if (keep > 0 && name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
    return name + suffix;
}

// a name that cannot be looked at is not taken as free
bool something_at(const std::filesystem::path& p) {
    std::error_code error;
    return std::filesystem::symlink_status(p, error).type() != std::filesystem::file_type::not_found;
}

} // namespace

download_writer::download_writer(const std::wstring& path, std::uint64_t expected_size, opener open)
    : path_(path), expected_(expected_size) {
    try {
        target_ = to_path(path);
    } catch (const ds::exception&) {
        throw filesystem::open_failed(path);
    }
    for (int attempt = 0; attempt < part_name_tries; ++attempt) {
        const std::wstring name = part_name_for(path, part_word());
        std::filesystem::path candidate;
        try {
            candidate = to_path(name);
        } catch (const ds::exception&) {
            break;
        }
        if (something_at(candidate)) continue;
        out_ = open ? open(candidate) : create_file(candidate);
        if (out_ && *out_) {
            part_ = candidate;
            part_name_ = name;
            return;
        }
        out_.reset();
        // another file took the name first: it is not ours to touch, try the next one
        if (!something_at(candidate)) break;
    }
    throw filesystem::open_failed(path);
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
    if (const auto too_long = ps::more_than_offered(written_, size, expected_)) fail(*too_long);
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
    if (const auto short_file = ps::not_whole(written_, expected_)) fail(*short_file);
    std::error_code error;
    std::filesystem::rename(part_, target_, error);
    if (error) fail(L"The file could not be saved under its name.");
    done_ = true;
}

void download_writer::discard() noexcept {
    out_.reset();
    done_ = true;
    std::error_code ignored;
    if (!part_.empty()) std::filesystem::remove(part_, ignored);
}

} // namespace ds::cc
