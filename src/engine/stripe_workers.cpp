#include "engine/stripe_workers.hpp"

#include <algorithm>
#include <system_error>

namespace ds {

namespace {

// Stripes of a 1080-line picture come in tens: a thread per core, short of the calling one,
// and a few PPMd heaps at most in a 32-bit process.
std::size_t wanted_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 3;
    return std::min<std::size_t>(7, cores > 1 ? cores - 1 : 1);
}

} // namespace

bool stripe_workers::job::done() const {
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    return done_;
}

stripe_workers& stripe_workers::instance() {
    // never destroyed: at process exit its threads may already be gone, and joining them then could hang
    static stripe_workers* workers = new stripe_workers;
    return *workers;
}

stripe_workers::stripe_workers() {
    const std::size_t n = wanted_threads();
    pool_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // a thread the system refuses leaves a smaller pool: the calling thread takes every job left
        try {
            pool_.emplace_back([this] { failure_.guard([this] { work(); }); });
        } catch (const std::system_error&) {
            break;
        }
        pool_.back().detach();
    }
}

void stripe_workers::execute(job& j) {
    try {
        j.run_();
    } catch (...) {
        j.failure_ = std::current_exception();
    }
    j.run_ = nullptr; // what the job holds goes now, not when its last owner lets go
}

bool stripe_workers::run_one(std::unique_lock<std::mutex>& lock) {
    if (queue_.empty()) return false;
    std::shared_ptr<job> j = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    execute(*j);
    lock.lock();
    j->done_ = true;
    done_.notify_all();
    return true;
}

void stripe_workers::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !queue_.empty(); });
        while (run_one(lock)) {
        }
    }
}

std::shared_ptr<stripe_workers::job> stripe_workers::submit(std::function<void()> work) {
    failure_.rethrow_once(); // a worker whose own loop broke
    auto j = std::make_shared<job>();
    j->run_ = std::move(work);
    j->pool_ = this;
    if (pool_.empty()) {
        execute(*j);
        std::lock_guard<std::mutex> lock(mutex_);
        j->done_ = true;
        return j;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(j);
    wake_.notify_one();
    return j;
}

void stripe_workers::wait(const std::shared_ptr<job>& j) {
    std::unique_lock<std::mutex> lock(mutex_);
    // the calling thread takes jobs too, so a wait ends even while the workers are busy elsewhere
    while (!j->done_) {
        if (!run_one(lock)) done_.wait(lock, [&] { return j->done_ || !queue_.empty(); });
    }
}

void stripe_workers::run(std::size_t n, const std::function<void(std::size_t)>& job,
                         std::vector<std::exception_ptr>& failures) {
    failures.assign(n, nullptr);
    std::vector<std::shared_ptr<stripe_workers::job>> jobs;
    jobs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) jobs.push_back(submit([&job, i] { job(i); }));
    for (std::size_t i = 0; i < n; ++i) {
        wait(jobs[i]);
        failures[i] = jobs[i]->failure();
    }
}

} // namespace ds
