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
        bool background_ = false;
        stripe_workers* pool_ = nullptr;
    };

    // Made on first use with wanted_threads() and kept for the life of the process (its threads
    // wait between pictures). Each thread codes with its own 10 MiB PPMd model.
    static stripe_workers& instance();
    // Stripes of a 1080-line picture come in tens: a thread for each processor the process may
    // run on, short of the calling one, and seven at most (their models take 80 MiB of a 32-bit
    // process). Unknown processors (0) give three.
    static std::size_t threads_for(unsigned processors);
    static std::size_t wanted_threads();

    // a pool of its own with up to `threads` beside the calling one; they stop when it goes
    explicit stripe_workers(std::size_t threads);
    ~stripe_workers();

    // threads beside the calling one: fewer once the system refused one of them memory
    std::size_t threads() const;

    // Runs job(i) for every i < n on the pool and the calling thread and returns when all are
    // done. What job(i) throws is handed back in failures[i] (null when it returned), so the
    // caller can raise it where coding the stripes in order would have met it. A job that a
    // worker could not get memory for leaves that worker out of the pool and runs again on
    // another thread, so a job must start from scratch each time it runs; only when the calling
    // thread itself is refused does the failure come back.
    void run(std::size_t n, const std::function<void(std::size_t)>& job, std::vector<std::exception_ptr>& failures);

    // Queues one job and returns at once; without threads it runs here and now.
    std::shared_ptr<job> submit(std::function<void()> work);
    // The same for work that may wait: the workers take it only when no other job is queued, and
    // a wait for another job never runs it, so the work at hand goes first.
    std::shared_ptr<job> submit_background(std::function<void()> work);
    // Returns once the job is done; the calling thread takes queued jobs meanwhile (background
    // ones only while it waits for one).
    void wait(const std::shared_ptr<job>& j);

    stripe_workers(const stripe_workers&) = delete;
    stripe_workers& operator=(const stripe_workers&) = delete;

private:
    enum class taken { none, done, refused };
    void work(std::size_t self);
    // Takes the oldest queued job, if any (a background one when there is no other and
    // `background` allows), and runs it. On a worker that is refused memory the job goes back to
    // the front of its queue, and the worker has to leave.
    taken run_one(std::unique_lock<std::mutex>& lock, bool worker, bool background);
    std::shared_ptr<job> queue(std::function<void()> work, bool background);
    // false when a worker was refused memory: the job is still to be done
    static bool execute(job& j, bool worker);
    // joins the threads that left the pool
    void reap();

    mutable std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::shared_ptr<job>> queue_, background_;
    first_failure failure_{L"stripe workers"};
    std::vector<std::thread> pool_;
    std::size_t working_ = 0;            // threads of the pool still taking jobs
    std::vector<std::size_t> left_;      // threads that left and are not joined yet
    bool stopping_ = false;
};

} // namespace ds
