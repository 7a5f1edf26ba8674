/*
 * Turns log fragments into whole console writes. A record gathers narrow text and its destructor
 * passes it to write, which drops levels below the threshold and then, under the mutex, colours,
 * writes, flushes and restores the plain colour. A debug line takes a longer way: its copies share
 * one wide stream, and the deleter of that stream makes the record. Failures while collecting or
 * writing text are swallowed, so a fragment or a line may be lost.
 */
#include "foundation/logging.hpp"

#include "foundation/strings.hpp"

#include <iostream>

namespace {
void no_colour(int) {}
logger::colour_function colour = &no_colour;
} // namespace

logger& logger::instance() {
    static logger the_logger; // thread-safe first use
    return the_logger;
}

logger::logger() : sink_(&std::cout) {}

logger::colour_function logger::set_colour_function(colour_function f) {
    const colour_function before = colour;
    // Null puts the do-nothing function back, so write can call the pointer without a test.
    colour = f ? f : &no_colour;
    return before;
}

void logger::set_sink(std::ostream* borrowed) {
    std::lock_guard<std::mutex> lock(mutex_);
    shared_sink_.reset();
    sink_ = borrowed;
}

void logger::set_sink(std::shared_ptr<std::ostream> shared) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ownership is taken first and the raw pointer derived from it; an empty pointer turns the
    // output off.
    shared_sink_ = std::move(shared);
    sink_ = shared_sink_.get();
}

void logger::write(std::int32_t level, const std::string& text) noexcept {
    if (level < threshold_ || text.empty()) return;
    try {
        std::lock_guard<std::mutex> lock(mutex_);
        const int attribute = ds::console_attribute(level);
        if (attribute >= 0) colour(attribute);
        if (sink_) {
            sink_->write(text.data(), static_cast<std::streamsize>(text.size()));
            // Flushed before the colour goes back, since a console colours characters as they
            // arrive, not when they are buffered.
            sink_->flush();
        }
        colour(ds::console_plain);
    } catch (...) {
        // a log line is never worth a failure of its caller
    }
}

logger::record::record(logger& owner, std::int32_t level, const char*, const char*, int)
    : owner_(&owner), level_(level) {}

logger::record::record(record&& other) noexcept
    : owner_(other.owner_), level_(other.level_), text_(std::move(other.text_)) {
    // Without this the emptied record would still call write from its destructor.
    other.owner_ = nullptr;
}

logger::record::~record() {
    if (owner_) owner_->write(level_, text_);
}

logger::record& logger::record::operator<<(const char* text) noexcept {
    try {
        if (text) text_ += text;
    } catch (...) {
    }
    return *this;
}

logger::record& logger::record::operator<<(const std::string& text) noexcept {
    try {
        text_ += text;
    } catch (...) {
    }
    return *this;
}

logger::record& logger::record::operator<<(const std::wstring& text) noexcept {
    try {
        // The lossy conversion, because to_narrow throws on a unit above 255 and the whole
        // fragment would be lost.
        ds::append_narrow_lossy(text_, text);
    } catch (...) {
    }
    return *this;
}

logger::record& logger::record::operator<<(const wchar_t* text) noexcept {
    if (text) *this << std::wstring(text);
    return *this;
}

namespace {
template <class T> void append_number(std::string& s, T v) noexcept {
    try {
        s += std::to_string(v);
    } catch (...) {
    }
}
} // namespace

logger::record& logger::record::operator<<(std::int32_t v) noexcept { return append_number(text_, v), *this; }
logger::record& logger::record::operator<<(std::uint32_t v) noexcept { return append_number(text_, v), *this; }
logger::record& logger::record::operator<<(std::int64_t v) noexcept { return append_number(text_, v), *this; }
logger::record& logger::record::operator<<(std::uint64_t v) noexcept { return append_number(text_, v), *this; }

namespace ds {

debug_line::debug_line()
    : stream_(new std::wostringstream, [](std::wostringstream* s) {
          // Runs when the last copy goes; no exception may leave a deleter, and the stream is
          // freed even if logging failed.
          try {
              logger::instance().debug_at("", "", 0) << s->str();
          } catch (...) {
          }
          delete s;
      }) {}

debug_line debug_log() { return debug_line(); }

void flush_console_at_line_ends() {
    // The statics take their targets on the first call only, so a repeated call cannot make a
    // buffer its own target.
    static line_flushing_buffer<char> narrow(std::cout.rdbuf());
    static line_flushing_buffer<wchar_t> wide(std::wcout.rdbuf());
    if (std::cout.rdbuf() != &narrow) std::cout.rdbuf(&narrow);
    if (std::wcout.rdbuf() != &wide) std::wcout.rdbuf(&wide);
}

const debug_line& operator<<(const debug_line& line, std::int32_t value) {
    line.stream() << value;
    return line;
}

const debug_line& operator<<(const debug_line& line, const wchar_t* text) {
    if (text) line.stream() << text;
    return line;
}

} // namespace ds
