#include "foundation/transition_log.hpp"

#include <iostream>

namespace ds {

void transition_log::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_);
    if (line == last_) {
        if (++uncounted_ >= count_every_) write_count();
        return;
    }
    write_count();
    last_ = line;
    out_ << line << "\n";
    out_.flush();
}

void transition_log::flush() {
    std::lock_guard<std::mutex> lock(m_);
    write_count();
}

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
