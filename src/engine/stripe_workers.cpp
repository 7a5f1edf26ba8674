#include "engine/stripe_workers.hpp"

#include <system_error>

namespace ds {

stripe_workers& stripe_workers::instance() {
    // never destroyed: at process exit its threads may already be gone, and joining them then could hang
    static stripe_workers* workers = new stripe_workers;
    return *workers;
}

stripe_workers::stripe_workers() {
    pool_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        // a thread the system refuses leaves a smaller pool: the calling thread takes every job left
        try {
            pool_.emplace_back([this] { failure_.guard([this] { work(); }); });
        } catch (const std::system_error&) {
            break;
        }
        pool_.back().detach();
    }
}

bool stripe_workers::run_one(std::unique_lock<std::mutex>& lock) {
    if (next_ >= count_) return false;
    const std::size_t i = next_++;
    const std::function<void(std::size_t)>& job = *job_;
    std::exception_ptr failed;
    lock.unlock();
    try {
        job(i);
    } catch (...) {
        failed = std::current_exception();
    }
    lock.lock();
    (*failures_)[i] = failed;
    if (++finished_ == count_) done_.notify_all();
    return true;
}

void stripe_workers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::uint64_t seen = batch_;
    for (;;) {
        wake_.wait(lock, [&] { return batch_ != seen; });
        seen = batch_;
        while (run_one(lock)) {
        }
    }
}

void stripe_workers::run(std::size_t n, const std::function<void(std::size_t)>& job,
                         std::vector<std::exception_ptr>& failures) {
    std::lock_guard<std::mutex> one(run_mutex_);
    failure_.rethrow_once(); // a worker whose own loop broke
    failures.assign(n, nullptr);
    if (n == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &job;
    failures_ = &failures;
    count_ = n;
    next_ = 0;
    finished_ = 0;
    ++batch_;
    wake_.notify_all();
    while (run_one(lock)) {
    }
    // the calling thread takes jobs too, so a batch finishes even while the workers are busy elsewhere
    done_.wait(lock, [&] { return finished_ == count_; });
    job_ = nullptr;
    failures_ = nullptr;
    count_ = next_ = finished_ = 0;
}

} // namespace ds
