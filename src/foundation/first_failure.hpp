#pragma once
// The first failure of code that has no caller to raise it to (a window procedure, a thread, a
// state machine's reaction), kept until the GUI thread rethrows it, once. A failure that belongs
// to something cleared in between (a session that was reset) is dropped, not raised later.
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace ds {

class first_failure {
public:
    // name: where it is kept, in the line that reports a dropped failure
    explicit first_failure(std::wstring name = L"first_failure") : name_(std::move(name)) {}
    first_failure(const first_failure&) = delete;
    first_failure& operator=(const first_failure&) = delete;

    // what clear() has not yet superseded: tag a piece of work with it before it starts
    std::uint64_t generation() const;
    // Keeps e unless a failure is already held (the later one is reported and dropped) or the
    // holder was cleared since `generation`. True when e was kept.
    bool capture(std::exception_ptr e, std::uint64_t generation);
    bool capture(std::exception_ptr e) { return capture(std::move(e), generation()); }
    // Runs f; what it throws is captured. True when f returned normally.
    template <class F> bool guard(F&& f) noexcept {
        const std::uint64_t g = generation();
        try {
            f();
            return true;
        } catch (...) {
            capture(std::current_exception(), g);
            return false;
        }
    }
    bool holds() const;
    // rethrows the held failure and forgets it; nothing when none is held
    void rethrow_once();
    // forgets a held failure, and every capture tagged before this call
    void clear();

private:
    mutable std::mutex mutex_;
    std::exception_ptr held_;
    std::uint64_t generation_ = 0;
    std::wstring name_;
};

// The message of a caught exception of any kind, for a log line.
std::wstring describe_exception(const std::exception_ptr& e);

} // namespace ds
