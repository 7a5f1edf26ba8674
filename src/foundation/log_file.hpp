#pragma once
// The session log: each text goes at once to the console, to the broker as a log line, and,
// unless it is a keepalive statistics line ("SSL-PING"), with a time stamp into "Zentrova.log".
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace ds {

// The folder of the log (the settings folder; tests point it elsewhere) and the sender of the
// broker log lines, which the connection manager installs (nothing is sent before it exists).
using folder_function = std::wstring (*)();
folder_function set_log_folder_function(folder_function f);
std::wstring log_folder();
using log_line_sender = std::function<void(const std::wstring&)>;
void set_log_line_sender(log_line_sender sender);

class log_file {
public:
    log_file();
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    void write(const std::wstring& text);
    void write(const wchar_t* text) { write(std::wstring(text ? text : L"")); }
    void flush();

    bool is_open() const { return file_ != nullptr; }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
    std::FILE* file_ = nullptr;
    std::wstringstream pending_;
};

} // namespace ds
