/*
 * Keeps one exception under a mutex until it is rethrown or cleared. A capture fills the slot only
 * if the slot is empty and its generation is still the current one; otherwise it is logged and
 * dropped, or ignored when null. clear() raises the generation, which shuts out work tagged before
 * it.
 */
#include "foundation/first_failure.hpp"

#include "foundation/exception.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"

#include <utility>

namespace ds {

std::uint64_t first_failure::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

bool first_failure::capture(std::exception_ptr e, std::uint64_t generation) {
    std::wstring dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!e) return false;
        if (generation != generation_) dropped = L"a failure of work that was reset in the meantime: ";
        else if (held_) dropped = L"a further failure before the first was rethrown: ";
        else {
            held_ = std::move(e);
            return true;
        }
    }
    // Runs after the lock is released, so logging cannot hold up or deadlock other users of
    // mutex_.
    try {
        logger::instance().warn_at(__FILE__, __func__, __LINE__)
            << name_ << L": dropped " << dropped << describe_exception(e) << L"\n";
    } catch (...) {
        // reporting must not throw out of a boundary
    }
    return false;
}

bool first_failure::holds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(held_);
}

void first_failure::rethrow_once() {
    std::exception_ptr e;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking and emptying in one locked step means two callers cannot rethrow the same
        // failure.
        e = std::exchange(held_, nullptr);
    }
    if (e) std::rethrow_exception(e);
}

void first_failure::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = nullptr;
    ++generation_;
}

std::wstring describe_exception(const std::exception_ptr& e) {
    if (!e) return L"(none)";
    try {
        // Rethrowing reveals the type; ds::exception does not derive from std::exception and needs
        // its own handler.
        std::rethrow_exception(e);
    } catch (const ds::exception& x) {
        return x.message;
    } catch (const std::exception& x) {
        return to_wide(x.what());
    } catch (...) {
        return L"an exception of unknown type";
    }
}

} // namespace ds
