/*
 * Folds a run of identical lines into one line and a count: write() compares with the last line,
 * and write_count() settles the pending repeats before another line replaces it.
 */
#include "foundation/transition_log.hpp"

#include "foundation/timer.hpp"

#include <iostream>

namespace ds {

void transition_log::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    const std::uint64_t now = now_ms();
    if (line == last_) {
        // With the default of 10000, the 10001st identical line prints "(10000 more times)".
        if (++uncounted_ >= count_every_) write_count();
        if (now - flushed_at_ >= flush_interval_ms) {
            out_.flush();
            flushed_at_ = now;
        }
        return;
    }
    write_count();
    last_ = line;
    out_ << line << "\n";
    out_.flush();
    flushed_at_ = now;
}

void transition_log::flush() {
    std::lock_guard<std::mutex> lock(m_);
    write_count();
}

// The caller holds m_, which is not recursive, so locking it here would deadlock.
void transition_log::write_count() {
    if (uncounted_ == 0) return;
    out_ << last_ << " (" << uncounted_ << (uncounted_ == 1 ? " more time)\n" : " more times)\n");
    out_.flush();
    uncounted_ = 0;
}

transition_log& transition_log::console() {
    static transition_log log(std::cout);
    return log;
}

void log_machine_transition(const char* machine, const char* from, const char* to) {
    transition_log::console().write(std::string("~~> ") + machine + "::" + from + " --> " + to);
}

} // namespace ds
