#pragma once
// Small helpers every test file would otherwise write for itself: the text of what a call threw,
// wide text for a failure message, little-endian words, a BMP file in memory, a whole file read,
// and TEMP set for a test.
#include "foundation/exception.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <functional>
#include <string>
#include <vector>

namespace zv_test {

// the whole file, or nothing when it cannot be read
inline std::vector<unsigned char> read_whole_file(const std::string& path) {
    std::vector<unsigned char> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return b;
}

inline std::optional<std::string> get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// TEMP as given, or unset
inline void set_temp(const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv(("TEMP=" + value.value_or("")).c_str());
#else
    if (value) setenv("TEMP", value->c_str(), 1);
    else unsetenv("TEMP");
#endif
}

// A fresh folder that TEMP names while the object lives; then TEMP as it was and the folder gone.
class temp_folder {
public:
    explicit temp_folder(const std::string& name) : path_(std::filesystem::absolute(name)), old_(get_env("TEMP")) {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        set_temp(path_.string());
    }
    ~temp_folder() {
        set_temp(old_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

// the message of the ds::exception that f throws, or "(no exception)"
inline std::wstring message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ds::exception& e) {
        return e.message;
    }
    return L"(no exception)";
}

// ASCII as it is, '?' for the rest: for comparisons and failure messages
inline std::string narrow(const std::wstring& w) {
    std::string s;
    s.reserve(w.size());
    for (wchar_t c : w) s += static_cast<std::uint32_t>(c) < 128 ? static_cast<char>(c) : '?';
    return s;
}

inline void put_le32(std::vector<unsigned char>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put_le32_at(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// a 24-bit BMP file of w x h with a pattern in its pixels
inline std::vector<unsigned char> bmp_file(int w, int h) {
    const std::uint32_t stride = (static_cast<std::uint32_t>(w) * 3 + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(h);
    std::vector<unsigned char> b(54 + pixels, 0);
    b[0] = 'B', b[1] = 'M';
    put_le32_at(b, 2, static_cast<std::uint32_t>(b.size()));
    put_le32_at(b, 10, 54);
    put_le32_at(b, 14, 40);
    put_le32_at(b, 18, static_cast<std::uint32_t>(w));
    put_le32_at(b, 22, static_cast<std::uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    put_le32_at(b, 34, pixels);
    for (std::uint32_t i = 0; i < pixels; ++i) b[54 + i] = static_cast<unsigned char>(i * 13);
    return b;
}

} // namespace zv_test
