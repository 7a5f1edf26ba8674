#pragma once
// Binary files of recording and playback: the recorder's temporary files, the saved recording and
// the player's reading of it. Values go to and come from the file little-endian. Every operation
// on a stream that was never opened throws.
#include "foundation/raw_vector.hpp"
#include "qvs/recording_header.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace qvs {

// How many names temp_file_path tries.
constexpr int temp_file_tries = 100;

// %TEMP%\<tag>_<ms>_<16 random hex digits>.temp, created empty and exclusively (an existing file is
// never reused: another random name is tried). Empty when TEMP is not set or every try met a file.
std::wstring temp_file_path(const std::wstring& tag);

// Where temp_file_path takes its random words (tests: a fixed sequence); nullptr restores the
// system's. Returns the previous source.
using random_source = std::uint64_t (*)();
random_source set_temp_random(random_source source);

// The recorder's few operations on whole files, by the same names the streams take.
bool file_exists(const std::wstring& name);
// true when the file is gone (or was never there); otherwise the system's reason
bool remove_file(const std::wstring& name, std::wstring& reason);
// -1 when the file cannot be measured
std::int64_t file_size(const std::wstring& name);
// creates the file empty; false when it exists already or cannot be made
bool create_new_file(const std::wstring& name);
// the system's name for a stream's name; false when there is none
bool native_path(const std::wstring& name, std::filesystem::path& out);

class fstream {
public:
    enum direction { reading = 0, writing = 1 };

    fstream() = default;
    explicit fstream(std::wstring path) : path_(std::move(path)) {}
    fstream(const fstream&) = delete;
    fstream& operator=(const fstream&) = delete;
    virtual ~fstream() = default;

    // one console line per transfer; never throws
    virtual void log(std::uint64_t n, direction d) const;

    std::wstring path() const { return path_; }

protected:
    std::wstring path_;
};

class ofstream : public fstream {
public:
    ofstream() = default; // no stream until open()
    ofstream(bool append, const std::wstring& path);

    // truncates, or keeps the bytes and writes every byte at the end when appending
    void open(bool append, const std::wstring& path);
    void reopen(bool append);
    void close();
    // origin 0 start, 1 current, 2 end
    void seek(int origin);
    std::uint64_t tell();

    // Each write is flushed; a failed one (a full disk) throws rather than leaving a short file.
    void write(std::size_t n, const void* data);
    void write(std::uint32_t value);
    void write(std::uint16_t value);
    void write(std::int64_t value);
    void write(const ds::sp::recording_header& header);
    void write(const std::string& text); // followed by "\n"

private:
    std::ofstream& stream();

    std::shared_ptr<std::ofstream> stream_;
};

class ifstream : public fstream {
public:
    ifstream() = default; // no stream
    explicit ifstream(const std::wstring& path);

    void reopen();
    void seek(std::uint64_t position);
    bool eof();

    // False when nothing is left (out unchanged). Otherwise out holds the bytes read, n or fewer
    // at the end of the file, and the result is true.
    bool read(std::size_t n, zbk::raw_vector<unsigned char>& out);

    // uint16_t, uint32_t, uint64_t, ds::sp::recording_header: false and a zero target when the
    // file ends first. std::wstring: the bytes up to "\n", each widened; false at the end.
    template <class T> bool read(T& value);

    std::function<void()> callback; // nothing installs one yet

private:
    std::ifstream& stream();
    bool read_exact(unsigned char* bytes, std::size_t n);

    std::shared_ptr<std::ifstream> stream_;
};

template <> bool ifstream::read<std::uint16_t>(std::uint16_t& value);
template <> bool ifstream::read<std::uint32_t>(std::uint32_t& value);
template <> bool ifstream::read<std::uint64_t>(std::uint64_t& value);
template <> bool ifstream::read<ds::sp::recording_header>(ds::sp::recording_header& value);
template <> bool ifstream::read<std::wstring>(std::wstring& value);

} // namespace qvs
