#pragma once
// Payload bytes sent and received in the current session and its start time (GUI thread only).
#include <cstdint>
#include <ctime>
#include <string>

namespace ds {

class log_file;

class session_statistics {
public:
    static session_statistics& instance() {
        static session_statistics the_statistics;
        return the_statistics;
    }

    void add_sent(std::uint64_t n) { sent_ += n; }
    void add_received(std::uint64_t n) { received_ += n; }
    std::uint64_t sent() const { return sent_; }
    std::uint64_t received() const { return received_; }
    std::int64_t start_time() const { return start_time_; }
    void restart() {
        sent_ = received_ = 0;
        start_time_ = static_cast<std::int64_t>(std::time(nullptr));
    }

    // the closing block of the session log (the counters are bytes, whatever the unit says)
    std::wstring summary(std::int64_t now) const;
    void log_summary(log_file& log) const;

private:
    session_statistics() { restart(); }

    std::uint64_t received_ = 0;
    std::uint64_t sent_ = 0;
    std::int64_t start_time_ = 0;
};

} // namespace ds
