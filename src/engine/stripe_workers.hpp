#pragma once
// A small fixed pool of threads that codes picture stripes side by side. Each PPMd stream is
// independent of the others and every thread codes with its own model, so the bytes are those of
// coding the stripes one after the other. The guest hands over the stripes of one received
// picture as a batch; the host hands over each stripe as it is grabbed and collects it later.
#include "foundation/first_failure.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ds {

class stripe_workers {
public:
    // One job handed over alone: done once it has run, with what it threw.
    class job {
    public:
        bool done() const;
        // what the job threw, null when it returned (meaningful once done)
        std::exception_ptr failure() const { return failure_; }

    private:
        friend class stripe_workers;
        std::function<void()> run_;
        std::exception_ptr failure_;
        bool done_ = false;
        stripe_workers* pool_ = nullptr;
    };

    // made on first use and kept for the life of the process (its threads wait between pictures)
    static stripe_workers& instance();

    // threads beside the calling one
    std::size_t threads() const { return pool_.size(); }

    // Runs job(i) for every i < n on the pool and the calling thread and returns when all are
    // done. What job(i) throws is handed back in failures[i] (null when it returned), so the
    // caller can raise it where coding the stripes in order would have met it.
    void run(std::size_t n, const std::function<void(std::size_t)>& job, std::vector<std::exception_ptr>& failures);

    // Queues one job and returns at once; without threads it runs here and now.
    std::shared_ptr<job> submit(std::function<void()> work);
    // Returns once the job is done; the calling thread takes queued jobs meanwhile.
    void wait(const std::shared_ptr<job>& j);

    stripe_workers(const stripe_workers&) = delete;
    stripe_workers& operator=(const stripe_workers&) = delete;

private:
    stripe_workers();
    void work();
    // takes the oldest queued job, if any, and runs it; false when none was queued
    bool run_one(std::unique_lock<std::mutex>& lock);
    static void execute(job& j);

    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<job>> queue_;
    first_failure failure_{L"stripe workers"};
    std::vector<std::thread> pool_;
};

} // namespace ds
