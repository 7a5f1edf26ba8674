#pragma once
// The process-wide levelled logger. A record is collected fragment by fragment and written to
// the sinks whole, under one lock, when the full expression that made it ends: records of the
// GUI thread and the keepalive thread never interleave, and logging never throws.
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace ds {

enum log_level : std::int32_t { log_debug = 1, log_information = 2, log_warning = 3, log_error = 4 };

// Console text attributes per level; 0x07 after every record.
constexpr int console_attribute(std::int32_t level) {
    return level == log_error ? 0x0C : level == log_warning ? 0x0E : level == log_information ? 0x0A : -1;
}
constexpr int console_plain = 0x07;

} // namespace ds

class logger {
public:
    static logger& instance();

    class record {
    public:
        record(logger& owner, std::int32_t level, const char* file, const char* function, int line);
        record(record&& other) noexcept;
        record(const record&) = delete;
        record& operator=(const record&) = delete;
        ~record();

        record& operator<<(const char* text) noexcept;
        record& operator<<(const std::string& text) noexcept;
        record& operator<<(const std::wstring& text) noexcept; // units above 255 become '?'
        record& operator<<(const wchar_t* text) noexcept;
        record& operator<<(std::int32_t value) noexcept;
        record& operator<<(std::uint32_t value) noexcept;
        record& operator<<(std::int64_t value) noexcept;
        record& operator<<(std::uint64_t value) noexcept;

    private:
        logger* owner_;
        std::int32_t level_;
        std::string text_;
    };

    record debug_at(const char* file, const char* function, int line) { return record(*this, ds::log_debug, file, function, line); }
    record info_at(const char* file, const char* function, int line) { return record(*this, ds::log_information, file, function, line); }
    record warn_at(const char* file, const char* function, int line) { return record(*this, ds::log_warning, file, function, line); }
    record error_at(const char* file, const char* function, int line) { return record(*this, ds::log_error, file, function, line); }

    // The console colour is set through this (the Windows layer installs SetConsoleTextAttribute).
    using colour_function = void (*)(int attribute);
    static colour_function set_colour_function(colour_function f);

    // Sinks: the narrow standard output at first. Borrowed streams must outlive the logger.
    void set_sink(std::ostream* borrowed);
    void set_sink(std::shared_ptr<std::ostream> shared);

    std::int32_t threshold() const { return threshold_; }

private:
    logger();
    void write(std::int32_t level, const std::string& text) noexcept;

    std::mutex mutex_;
    std::ostream* sink_;
    std::shared_ptr<std::ostream> shared_sink_;
    std::int32_t threshold_ = 1;
};

namespace ds {

// The per-class convention: ilog, wlog and elog write the object's description, ": " and the text.
class log_source {
public:
    explicit log_source(std::wstring description) : log_description_(std::move(description)) {}

    void ilog(const std::wstring& text, const char* file = "", const char* function = "", int line = 0) const noexcept {
        log(log_information, text, file, function, line);
    }
    void wlog(const std::wstring& text, const char* file = "", const char* function = "", int line = 0) const noexcept {
        log(log_warning, text, file, function, line);
    }
    void elog(const std::wstring& text, const char* file = "", const char* function = "", int line = 0) const noexcept {
        log(log_error, text, file, function, line);
    }
    const std::wstring& log_description() const { return log_description_; }

protected:
    void set_log_description(std::wstring d) { log_description_ = std::move(d); }

private:
    void log(std::int32_t level, const std::wstring& text, const char* file, const char* function, int line) const noexcept {
        try {
            logger::record(logger::instance(), level, file, function, line) << log_description_ << ": " << text;
        } catch (...) {
        }
    }
    std::wstring log_description_;
};

} // namespace ds

namespace ds {

// A debug line: appends chain, and the finished line (when its last copy goes) is written to the
// logger at debug level as one record.
class debug_line {
public:
    debug_line();
    std::wostringstream& stream() const { return *stream_; }

private:
    std::shared_ptr<std::wostringstream> stream_;
};

debug_line debug_log();
const debug_line& operator<<(const debug_line& line, std::int32_t value);
const debug_line& operator<<(const debug_line& line, const wchar_t* text);

} // namespace ds

namespace ds {

// A stream buffer that hands every character on to another one and flushes it at each line's
// end, so that a console's lines leave when they are written, not when a buffer fills.
template <class Char> class line_flushing_buffer : public std::basic_streambuf<Char> {
public:
    using traits = typename std::basic_streambuf<Char>::traits_type;
    explicit line_flushing_buffer(std::basic_streambuf<Char>* target) : target_(target) {}
    std::basic_streambuf<Char>* target() const { return target_; }

protected:
    typename traits::int_type overflow(typename traits::int_type c) override {
        if (traits::eq_int_type(c, traits::eof())) return traits::not_eof(c);
        if (traits::eq_int_type(target_->sputc(traits::to_char_type(c)), traits::eof())) return traits::eof();
        if (traits::to_char_type(c) == Char('\n')) target_->pubsync();
        return c;
    }
    std::streamsize xsputn(const Char* s, std::streamsize n) override {
        const std::streamsize put = target_->sputn(s, n);
        for (std::streamsize i = 0; i < put; ++i)
            if (s[i] == Char('\n')) {
                target_->pubsync();
                break;
            }
        return put;
    }
    int sync() override { return target_->pubsync(); }

private:
    std::basic_streambuf<Char>* target_;
};

// std::cout and std::wcout from now on flush at every line's end (the program's start-up)
void flush_console_at_line_ends();

} // namespace ds
