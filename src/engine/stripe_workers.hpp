#pragma once
// A small fixed pool of threads that codes the stripes of one picture side by side. Each PPMd
// stream is independent of the others and every thread codes with its own model, so the bytes
// are those of coding the stripes one after the other.
#include "foundation/first_failure.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ds {

class stripe_workers {
public:
    static constexpr std::size_t threads = 3; // beside the calling thread

    // made on first use and kept for the life of the process (its threads wait between pictures)
    static stripe_workers& instance();

    // Runs job(i) for every i < n on the pool and the calling thread and returns when all are
    // done. What job(i) throws is handed back in failures[i] (null when it returned), so the
    // caller can raise it where coding the stripes in order would have met it.
    void run(std::size_t n, const std::function<void(std::size_t)>& job, std::vector<std::exception_ptr>& failures);

    stripe_workers(const stripe_workers&) = delete;
    stripe_workers& operator=(const stripe_workers&) = delete;

private:
    stripe_workers();
    void work();
    // takes the batch's next job, if any, and runs it; false when none was left
    bool run_one(std::unique_lock<std::mutex>& lock);

    std::mutex run_mutex_; // one batch at a time
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::uint64_t batch_ = 0;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::vector<std::exception_ptr>* failures_ = nullptr;
    std::size_t count_ = 0, next_ = 0, finished_ = 0;
    first_failure failure_{L"stripe workers"};
    std::vector<std::thread> pool_;
};

} // namespace ds
