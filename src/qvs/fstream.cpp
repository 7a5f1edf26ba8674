/*
 * Creates temporary files exclusively under wide names, offers a few whole-file operations, and
 * moves bytes and little-endian values through two stream classes. Names pass through file_path
 * before they reach the system, and one it cannot convert counts as a file that cannot be opened.
 * In ofstream the typed writes encode into a small buffer and end in the raw write, which flushes
 * and throws on failure. In ifstream a failure stays in the stream's state instead, and reads
 * answer false until a seek or reopen clears it.
 */
#include "qvs/fstream.hpp"
#include "qvs/little_endian.hpp"

#include "foundation/exception.hpp"
#include "foundation/strings.hpp"
#include "foundation/timer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <random>
#include <type_traits>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace qvs {

namespace {

const wchar_t* const missing_stream = L"FILE: Can't read from non existing filestream! filestream ptr is 0!";

// Windows opens the wide name itself. Natively a name holds the bytes it came from (getenv, to_wide
// of a file name) one per unit, so each unit becomes its byte again; a unit above 255 names no file.
bool file_path(const std::wstring& name, std::filesystem::path& out) {
#ifdef _WIN32
    out = std::filesystem::path(name);
    return true;
#else
    try {
        out = std::filesystem::path(ds::to_narrow(name));
        return true;
    } catch (const ds::exception&) {
        return false;
    }
#endif
}

// Console output is best effort: an exception from the stream is dropped, so a trace line cannot
// make a file operation fail.
void say(const std::string& line) noexcept {
    try {
        std::cout << line;
    } catch (...) {
    }
}

std::wstring temp_folder() {
#ifdef _WIN32
    const wchar_t* folder = _wgetenv(L"TEMP");
    return folder ? std::wstring(folder) : std::wstring();
#else
    const char* folder = std::getenv("TEMP");
    return folder ? ds::to_wide(folder) : std::wstring();
#endif
}

// taken is kept apart from failed because only a name already in use is worth another try with a
// different one.
enum class creation { created, taken, failed };

// The exclusive flag makes the existence test and the creation one step, so two processes cannot
// both get the same name. The descriptor is closed at once; the empty file stays behind to hold
// the name until someone opens it.
creation create_exclusive(const std::wstring& name) {
    std::filesystem::path path;
    if (!file_path(name, path)) return creation::failed;
#ifdef _WIN32
    const int fd = _wopen(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return errno == EEXIST ? creation::taken : creation::failed;
    _close(fd);
#else
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? creation::taken : creation::failed;
    ::close(fd);
#endif
    return creation::created;
}

} // namespace

namespace {

// Two 32-bit draws fill the high and low halves of the word. The lock is needed because the device
// is shared and concurrent calls on one random_device are not synchronized.
std::uint64_t random_word() {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard<std::mutex> hold(lock);
    return (std::uint64_t(device()) << 32) ^ device();
}

// Atomic, so the source can be swapped while another thread is making a name. It never holds null,
// which lets temp_file_path call it unchecked.
std::atomic<random_source> temp_random{&random_word};

std::wstring hex16(std::uint64_t v) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out(16, L'0');
    // Fills from the last digit backwards, so leading zeros stay and the width is fixed: 0x1a
    // becomes fourteen zeros followed by 1a.
    for (std::size_t i = 16; i-- > 0; v >>= 4) out[i] = digits[v & 0xFu];
    return out;
}

} // namespace

random_source set_temp_random(random_source source) { return temp_random.exchange(source ? source : &random_word); }

std::wstring temp_file_path(const std::wstring& tag) {
#ifdef _WIN32
    const wchar_t* const separator = L"\\";
#else
    const wchar_t* const separator = L"/";
#endif
    std::wstring result;
    const std::wstring folder = temp_folder();
    if (!folder.empty()) {
        // the files hold screen content and microphone audio: a name nobody can guess beforehand
        const std::wstring base = folder + separator + tag + L"_" + ds::to_wstring(ds::now_ms()) + L"_";
        // The time is already fixed in base, so tries differ only in the random digits. If all of
        // them meet an existing file, result stays empty.
        for (int attempt = 0; attempt < temp_file_tries; ++attempt) {
            const std::wstring name = base + hex16(temp_random.load()()) + L".temp";
            const creation made = create_exclusive(name);
            if (made == creation::taken) continue;
            // a folder that cannot take the file: opening the name reports it
            result = name;
            break;
        }
    }
    std::string line = "TEMP FILE: ";
    ds::append_narrow_lossy(line, result);
    line += "\n";
    say(line);
    return result;
}

// An error while looking, such as a folder that may not be searched, also gives false, so false
// does not prove that the name is free.
bool file_exists(const std::wstring& name) {
    std::filesystem::path path;
    std::error_code error;
    return file_path(name, path) && std::filesystem::exists(path, error);
}

bool remove_file(const std::wstring& name, std::wstring& reason) {
    std::filesystem::path path;
    if (!file_path(name, path)) {
        reason = L"no such file";
        return false;
    }
    std::error_code error;
    // remove returns false without an error when there was nothing to delete, so a clear error
    // code counts as success too. reason is written only on failure.
    if (std::filesystem::remove(path, error) || !error) return true;
    reason = ds::to_wide(error.message());
    return false;
}

std::int64_t file_size(const std::wstring& name) {
    std::filesystem::path path;
    std::error_code error;
    if (!file_path(name, path)) return -1;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The range is tested before the cast, so a huge size cannot turn into some other negative
    // number.
    if (error || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())) return -1;
    return static_cast<std::int64_t>(size);
}

bool create_new_file(const std::wstring& name) { return create_exclusive(name) == creation::created; }

bool native_path(const std::wstring& name, std::filesystem::path& out) { return file_path(name, out); }

// The try also covers building the text, which can throw by itself. n is the count the caller
// passes; ifstream::read passes the bytes asked for, which may be more than arrive.
void fstream::log(std::uint64_t n, direction d) const {
    try {
        std::string line = d == reading ? "Reading " : "Writing ";
        line += std::to_string(n);
        line += d == reading ? " Bytes from file: \"" : " Bytes to file: \"";
        ds::append_narrow_lossy(line, path_);
        line += "\"\n";
        say(line);
    } catch (...) {
    }
}

// ---- ofstream

ofstream::ofstream(bool append, const std::wstring& path) { open(append, path); }

std::ofstream& ofstream::stream() {
    if (!stream_) throw ds::exception(missing_stream);
    return *stream_;
}

// Reuses the stream object if there is one, clearing old error bits so that the good() test speaks
// of this open alone. When it throws, path_ already holds the new name, so reopen tries that one
// again.
void ofstream::open(bool append, const std::wstring& path) {
    path_ = path;
    if (!stream_) stream_ = std::make_shared<std::ofstream>();
    else if (stream_->is_open()) stream_->close();
    stream_->clear();
    std::filesystem::path name;
    if (file_path(path_, name))
        stream_->open(name, std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    else
        stream_->setstate(std::ios::failbit);
    if (!stream_->good())
        throw ds::exception(L"qvs::ofstream: Fehler beim \u00f6ffnen der temp\u00f6r\u00e4ren Datei: " + path_);
}

void ofstream::reopen(bool append) { open(append, path_); }

void ofstream::close() { stream().close(); }

void ofstream::seek(int origin) {
    std::ofstream& s = stream();
    std::ios::seekdir direction;
    switch (origin) {
    case 0: direction = std::ios::beg; break;
    case 1: direction = std::ios::cur; break;
    case 2: direction = std::ios::end; break;
    default: throw ds::exception(L"qvs::ofstream: unknown seek origin " + ds::to_wstring(static_cast<std::int32_t>(origin)));
    }
    // The offset is zero for each origin, so 1 leaves the position where it is. A failed seek is
    // not reported here; it shows as an exception from the next tell or write.
    s.seekp(0, direction);
}

std::uint64_t ofstream::tell() {
    const std::streamoff position = stream().tellp();
    if (position < 0) throw ds::exception(L"qvs::ofstream: tell failed: " + path_);
    return static_cast<std::uint64_t>(position);
}

// The other overloads end here. A count beyond streamsize would turn negative in the cast, so it
// is made a stream error instead; a count of zero never touches data. Flushing comes before the
// test because buffered bytes could otherwise fail later, unnoticed, at close. After a failure the
// error bits stay, and further writes throw until the file is opened again.
void ofstream::write(std::size_t n, const void* data) {
    std::ofstream& s = stream();
    if (n > static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max()))
        s.setstate(std::ios::badbit);
    else if (n)
        s.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    s.flush();
    // a full disk must not end in a short recording that was reported as saved
    if (s.fail()) throw ds::exception(L"qvs::ofstream: write failed: " + path_);
}

// Least significant byte first: 0x12345678 is stored as 78 56 34 12.
void ofstream::write(std::uint32_t value) {
    unsigned char bytes[4];
    put_le(bytes, value);
    write(sizeof bytes, bytes);
}

void ofstream::write(std::uint16_t value) {
    unsigned char bytes[2];
    put_le(bytes, value);
    write(sizeof bytes, bytes);
}

void ofstream::write(std::int64_t value) {
    unsigned char bytes[8];
    put_le(bytes, value);
    write(sizeof bytes, bytes);
}

// Fields are placed one by one, so padding and the processor's byte order do not reach the file.
// The offsets 0, 4, 8 and 16 must match those in ifstream's read of the header.
void ofstream::write(const ds::sp::recording_header& header) {
    unsigned char bytes[ds::sp::recording_header_size];
    put_le(bytes, header.magic);
    put_le(bytes + 4, header.version);
    put_le(bytes + 8, header.footer_offset);
    put_le(bytes + 16, header.audio_size);
    write(sizeof bytes, bytes);
}

// Reading a string back stops at the first newline, so a text that contains one returns in pieces.
void ofstream::write(const std::string& text) {
    const std::string line = text + "\n";
    write(line.size(), line.data());
}

// ---- ifstream

namespace {
// Unlike ofstream::open this does not throw: a file that cannot be opened leaves the fail bit set,
// and the first read returns false.
void open_for_reading(std::ifstream& s, const std::wstring& path) {
    std::filesystem::path name;
    if (file_path(path, name)) s.open(name, std::ios::in | std::ios::binary);
    else s.setstate(std::ios::failbit);
}
} // namespace

ifstream::ifstream(const std::wstring& path) : fstream(path), stream_(std::make_shared<std::ifstream>()) {
    open_for_reading(*stream_, path_);
}

std::ifstream& ifstream::stream() {
    if (!stream_) throw ds::exception(missing_stream);
    return *stream_;
}

void ifstream::reopen() {
    std::ifstream& s = stream();
    if (s.is_open()) s.close();
    s.clear();
    open_for_reading(s, path_);
}

void ifstream::seek(std::uint64_t position) {
    std::ifstream& s = stream();
    s.clear(); // after a read that met the end, seeking would otherwise do nothing
    if (position > static_cast<std::uint64_t>(std::numeric_limits<std::streamoff>::max()))
        s.setstate(std::ios::failbit);
    else
        s.seekg(static_cast<std::streamoff>(position), std::ios::beg);
}

// True only once a read has run into the end. After a read that took exactly the last byte it is
// still false.
bool ifstream::eof() { return stream().eof(); }

bool ifstream::read(std::size_t n, zbk::raw_vector<unsigned char>& out) {
    std::ifstream& s = stream();
    // peek finds the end before out is touched, which is what leaves out unchanged on false.
    if (!s.good() || s.peek() == std::ifstream::traits_type::eof()) return false;
    log(n, reading);
    // The count often comes from the file itself: grow with what arrives, not with what it claims.
    constexpr std::size_t step = std::size_t(1) << 20;
    std::size_t done = 0;
    // With n at 3 MiB and 1.5 MiB left, the first pass reads 1 MiB, the second grows out to 2 MiB
    // but gets half a MiB and stops, and the final resize leaves 1.5 MiB.
    while (done < n) {
        const std::size_t want = std::min(n - done, step);
        out.resize(done + want);
        s.read(reinterpret_cast<char*>(out.data() + done), static_cast<std::streamsize>(want));
        const std::size_t got = static_cast<std::size_t>(s.gcount());
        done += got;
        if (got < want) break;
    }
    out.resize(done); // never hand out bytes the file did not hold
    return true;
}

// A short read still uses up the remaining bytes and leaves the stream failed. The buffer may then
// be partly filled, so callers decode it only on true.
bool ifstream::read_exact(unsigned char* bytes, std::size_t n) {
    std::ifstream& s = stream();
    if (!s.good()) return false;
    s.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(s.gcount()) == n;
}

template <> bool ifstream::read<std::uint16_t>(std::uint16_t& value) {
    unsigned char bytes[2];
    value = 0;
    if (!read_exact(bytes, sizeof bytes)) return false;
    value = get_le<std::uint16_t>(bytes);
    return true;
}

template <> bool ifstream::read<std::uint32_t>(std::uint32_t& value) {
    unsigned char bytes[4];
    value = 0;
    if (!read_exact(bytes, sizeof bytes)) return false;
    value = get_le<std::uint32_t>(bytes);
    return true;
}

template <> bool ifstream::read<std::uint64_t>(std::uint64_t& value) {
    unsigned char bytes[8];
    value = 0;
    if (!read_exact(bytes, sizeof bytes)) return false;
    value = get_le<std::uint64_t>(bytes);
    return true;
}

// The fields are handed over as found, with no check of magic, version or offsets; judging them is
// left to the caller.
template <> bool ifstream::read<ds::sp::recording_header>(ds::sp::recording_header& value) {
    unsigned char bytes[ds::sp::recording_header_size];
    value = ds::sp::recording_header();
    if (!read_exact(bytes, sizeof bytes)) return false;
    value.magic = get_le<std::uint32_t>(bytes);
    value.version = get_le<std::uint32_t>(bytes + 4);
    value.footer_offset = get_le<std::int64_t>(bytes + 8);
    value.audio_size = get_le<std::int64_t>(bytes + 16);
    return true;
}

// Text cut off by the end of the file is still delivered: a last line abc without a newline sets
// value to abc and returns false. The file is read as binary, so a carriage return before the
// newline stays in the text.
template <> bool ifstream::read<std::wstring>(std::wstring& value) {
    std::ifstream& s = stream();
    std::string bytes;
    for (;;) {
        const std::ifstream::int_type c = s.get();
        if (c == std::ifstream::traits_type::eof()) {
            value = ds::to_wide(bytes);
            say("std::ifstream: reached EOF while reading string from stream!\n");
            return false;
        }
        if (c == '\n') break;
        bytes += static_cast<char>(c);
    }
    value = ds::to_wide(bytes);
    return true;
}

} // namespace qvs
