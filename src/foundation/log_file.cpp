#include "foundation/log_file.hpp"

#include "foundation/exception.hpp"
#include "foundation/ini.hpp"
#include "foundation/strings.hpp"

#include <ctime>
#include <iostream>
#include <mutex>

#ifdef _WIN32
#include <share.h>
#endif

namespace ds {

namespace {

#ifdef _WIN32
std::wstring current_folder() { return ini_folder(); } // the log lies beside the settings file
#else
std::wstring current_folder() { return L"."; } // no settings folder without Windows
#endif
folder_function folder = &current_folder;

std::mutex sender_mutex;
log_line_sender& sender() {
    static log_line_sender s;
    return s;
}

// units above 255 cannot be written to the ANSI log: they become '?', and the record still goes out
std::string file_bytes(const std::wstring& text) {
    std::string out;
    append_narrow_lossy(out, text);
    return out;
}

std::FILE* open_shared_append(const std::wstring& path) {
#ifdef _WIN32
    return _wfsopen(path.c_str(), L"ab", _SH_DENYNO); // other log files and processes may write too
#else
    return std::fopen(file_bytes(path).c_str(), "ab");
#endif
}

} // namespace

folder_function set_log_folder_function(folder_function f) {
    const folder_function before = folder;
    folder = f ? f : &current_folder;
    return before;
}

std::wstring log_folder() { return folder(); }

void set_log_line_sender(log_line_sender s) {
    std::lock_guard<std::mutex> lock(sender_mutex);
    sender() = std::move(s);
}

log_file::log_file() {
#ifdef _WIN32
    path_ = log_folder() + L"\\Zentrova.log";
#else
    path_ = log_folder() + L"/Zentrova.log";
#endif
    file_ = open_shared_append(path_); // a file that does not open leaves only console and broker
}

log_file::~log_file() {
    if (file_) std::fclose(file_);
}

void log_file::write(const std::wstring& text) {
    pending_ << text;
    std::wcout << text;
    flush();
}

void log_file::flush() {
    std::wstring text = pending_.str();
    pending_.str(std::wstring());
    pending_.clear();
    for (wchar_t& c : text)
        if (c == L'\n') c = L' ';
    try {
        log_line_sender s;
        {
            std::lock_guard<std::mutex> lock(sender_mutex);
            s = sender();
        }
        if (s) s(text);
    } catch (const ds::exception& e) {
        std::wcerr << e.message << L"\n";
    }
    if (text.find(L"SSL-PING") != std::wstring::npos || !file_) return;
    const std::time_t now = std::time(nullptr);
    const char* stamp = std::ctime(&now);
    const std::string record = std::string("[") + (stamp ? stamp : "\n") + "] " + file_bytes(text);
    if (std::fwrite(record.data(), 1, record.size(), file_) != record.size() || std::fflush(file_) != 0)
        std::wcerr << L"log_file: writing " << path_ << L" failed\n";
}

} // namespace ds
