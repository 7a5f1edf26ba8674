/*
 * Turns one pass's window facts into a snapshot, compares successive snapshots for the worker
 * window before and after a change, and caches class and executable per handle.
 */
#include "engine/grabber/window_facts.hpp"

#include <algorithm>

namespace ds::grab {

// Walks the list backwards: top-first A, B, C with B not visible gives C, A.
window_snapshot snapshot_of(const std::vector<window_fact>& top_first) {
    window_snapshot s;
    for (auto it = top_first.rbegin(); it != top_first.rend(); ++it)
        if (it->visible()) s.push_back({it->handle, it->bounds});
    return s;
}

next_full check_next_full(window_snapshot& previous, const window_snapshot& now,
                          const std::function<bool(window_handle)>& is_worker_window) {
    if (previous == now) return next_full::no;
    auto has_worker = [&](const window_snapshot& s) {
        return std::any_of(s.begin(), s.end(), [&](const snapshot_record& r) { return is_worker_window(r.handle); });
    };
    next_full answer = next_full::no;
    // The earlier snapshot is asked first, so worker_was_there wins when both hold a worker
    // window.
    if (has_worker(previous)) answer = next_full::worker_was_there;
    else if (has_worker(now)) answer = next_full::worker_is_there;
    previous = now;
    return answer;
}

const window_record& window_record_cache::get(window_handle handle, std::uint32_t process_id, const reader& read) {
    const auto it = records_.find(handle);
    // A reused handle with another process id falls through and overwrites its record, so
    // references from earlier calls then show the new one.
    if (it != records_.end() && it->second.process_id == process_id) return it->second;
    window_record fresh = read(handle, process_id);
    fresh.process_id = process_id;
    return records_[handle] = std::move(fresh);
}

} // namespace ds::grab
