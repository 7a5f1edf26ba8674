#pragma once
// The console lines of the state machines' changes of state. A change taken at every poll (the
// presenter's idle machine goes to its grab state many times a second) would fill a day's log
// with one line: a run of the same line is written once and then counted, the count written
// every `count_every` repeats and when another line breaks the run (or at exit), so the log
// keeps its start however long a session idles. Every other line is written as it comes. While a
// run is counted the console is still flushed once a second, so that what else the program writes
// there (which these lines used to push out) reaches its log while it idles.
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

namespace ds {

class transition_log {
public:
    static constexpr std::uint64_t flush_interval_ms = 1000;

    explicit transition_log(std::ostream& out, std::uint64_t count_every = 10000) : out_(out), count_every_(count_every) {}
    ~transition_log() { flush(); }
    transition_log(const transition_log&) = delete;
    transition_log& operator=(const transition_log&) = delete;

    // one line, without its line end
    void write(const std::string& line);
    // writes the count of the run so far, if it has repeats not yet counted
    void flush();

    // the one the machines write to: the console
    static transition_log& console();

private:
    void write_count();

    std::ostream& out_;
    const std::uint64_t count_every_;
    std::mutex m_;
    std::string last_;
    std::uint64_t uncounted_ = 0;
    std::uint64_t flushed_at_ = 0;
};

// "~~> <machine>::" from " --> " to, to the console
void log_machine_transition(const char* machine, const char* from, const char* to);

} // namespace ds
