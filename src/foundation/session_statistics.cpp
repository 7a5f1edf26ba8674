/*
 * Formats the session's counters and length as one text block, which log_summary ends at the
 * present time and hands to the log in a single write.
 */
#include "foundation/session_statistics.hpp"
#include "foundation/log_file.hpp"

namespace ds {

namespace {
std::wstring two_digits(std::int64_t v) { return (v < 10 ? L"0" : L"") + std::to_wstring(v); }
} // namespace

std::wstring session_statistics::summary(std::int64_t now) const {
    // a clock set back during the session gives 0, not a negative duration
    const std::int64_t s = now > start_time_ ? now - start_time_ : 0;
    std::wstring text = L"The Session has been closed\n";
    text += L"\t[Total bytes sent in Session: " + std::to_wstring(sent_) + L" KiB]\n";
    text += L"\t[Total bytes received in Session: " + std::to_wstring(received_) + L" KiB]\n";
    // 3725 seconds give 01:02:05. Hours are not turned into days, so 100 hours read 100:00:00.
    text += L"\t[Duration: " + two_digits(s / 3600) + L":" + two_digits(s % 3600 / 60) + L":" + two_digits(s % 60) +
            L" (HH:MM:SS)]\n";
    text += std::wstring(48, L'-') + L"\n\n";
    return text;
}

void session_statistics::log_summary(log_file& log) const {
    log.write(summary(static_cast<std::int64_t>(std::time(nullptr))));
}

} // namespace ds
