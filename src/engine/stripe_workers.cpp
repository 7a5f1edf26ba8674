/*
 * Runs stripe jobs on a pool of threads and on the threads that wait for them. A job passes from
 * queue into one of two deques, run_one takes it out and execute runs it, and wait returns once it
 * is marked done. One mutex guards the deques, the done marks and the count of working threads,
 * and is let go while a queued job runs. A worker refused memory puts its job back and leaves; its
 * thread is joined at a later submission.
 */
#include "engine/stripe_workers.hpp"

#include "engine/ppmd.hpp"
#include "foundation/system_info.hpp"

#include <algorithm>
#include <new>
#include <system_error>

namespace ds {

std::size_t stripe_workers::threads_for(unsigned processors) {
    if (processors == 0) return 3;
    // For example 1 processor gives 1 thread, 4 give 3, and 16 give 7, the cap.
    return std::min<std::size_t>(7, processors > 1 ? processors - 1 : 1);
}

std::size_t stripe_workers::wanted_threads() { return threads_for(usable_processors()); }

bool stripe_workers::job::done() const {
    // done_ is set under this mutex after failure_ is stored, so a caller that sees true can read
    // failure() without a lock.
    std::lock_guard<std::mutex> lock(pool_->mutex_);
    return done_;
}

stripe_workers& stripe_workers::instance() {
    // never destroyed: at process exit its threads may already be gone, and joining them then could hang
    static stripe_workers* workers = new stripe_workers(wanted_threads());
    return *workers;
}

stripe_workers::stripe_workers(std::size_t threads) {
    pool_.reserve(threads);
    // Held until all threads are counted: a new worker blocks on it at the start of work, so none
    // can lower working_ before it was raised.
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < threads; ++i) {
        // a thread the system refuses leaves a smaller pool: the calling thread takes every job left
        try {
            pool_.emplace_back([this, i] { failure_.guard([this, i] { work(i); }); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
        ++working_;
    }
}

stripe_workers::~stripe_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a worker between testing its condition and falling asleep
        // cannot miss the wake-up.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_)
        if (t.joinable()) t.join();
}

std::size_t stripe_workers::threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return working_;
}

// Only a worker's memory refusal returns false, and then run_ stays set for the next attempt. On a
// calling thread the same refusal becomes the job's failure, so the job always ends there.
bool stripe_workers::execute(job& j, bool worker) {
    try {
        j.run_();
    } catch (const std::bad_alloc&) {
        if (worker) return false;
        j.failure_ = std::current_exception();
    } catch (const ppmd::heap_refused&) {
        if (worker) return false;
        j.failure_ = std::current_exception();
    } catch (...) {
        j.failure_ = std::current_exception();
    }
    j.run_ = nullptr; // what the job holds goes now, not when its last owner lets go
    return true;
}

// Entered and left with the lock held, but unlocked while the job runs, so the deques may have
// changed by the return.
stripe_workers::taken stripe_workers::run_one(std::unique_lock<std::mutex>& lock, bool worker, bool background) {
    std::deque<std::shared_ptr<job>>& from = !queue_.empty() || !background ? queue_ : background_;
    if (from.empty()) return taken::none;
    std::shared_ptr<job> j = std::move(from.front());
    from.pop_front();
    lock.unlock();
    const bool ran = execute(*j, worker);
    // the refused thread's model goes before another thread tries the job
    if (!ran) ppmd::release_model();
    lock.lock();
    if (!ran) {
        (j->background_ ? background_ : queue_).push_front(std::move(j));
        // Both are told: an idle worker may take the job, and so may a thread asleep in wait,
        // which matters when no other worker is left.
        wake_.notify_one();
        done_.notify_all();
        return taken::refused;
    }
    j->done_ = true;
    done_.notify_all();
    return taken::done;
}

void stripe_workers::work(std::size_t self) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || !background_.empty(); });
        if (stopping_) return;
        taken t;
        while ((t = run_one(lock, true, true)) == taken::done) {
        }
        if (t == taken::refused) {
            // the pool goes on smaller; the calling threads join this one
            --working_;
            // A thread cannot join itself, so it leaves its index in pool_ for reap; slots are
            // never erased, which keeps the indexes valid.
            left_.push_back(self);
            return;
        }
    }
}

void stripe_workers::reap() {
    std::vector<std::size_t> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping the list out means each index is joined once, even with several threads
        // submitting.
        left.swap(left_);
    }
    for (std::size_t i : left) pool_[i].join();
}

std::shared_ptr<stripe_workers::job> stripe_workers::submit(std::function<void()> work) { return queue(std::move(work), false); }

std::shared_ptr<stripe_workers::job> stripe_workers::submit_background(std::function<void()> work) {
    return queue(std::move(work), true);
}

std::shared_ptr<stripe_workers::job> stripe_workers::queue(std::function<void()> work, bool background) {
    failure_.rethrow_once(); // a worker whose own loop broke
    reap();
    auto j = std::make_shared<job>();
    j->run_ = std::move(work);
    j->pool_ = this;
    j->background_ = background;
    std::unique_lock<std::mutex> lock(mutex_);
    // With no worker left nobody would be woken for the job, so it runs here before the return and
    // the caller gets it already done.
    if (working_ == 0) {
        lock.unlock();
        execute(*j, false);
        lock.lock();
        j->done_ = true;
        return j;
    }
    (background ? background_ : queue_).push_back(j);
    wake_.notify_one();
    return j;
}

void stripe_workers::wait(const std::shared_ptr<job>& j) {
    std::unique_lock<std::mutex> lock(mutex_);
    // the calling thread takes jobs too, so a wait ends even while the workers are busy elsewhere
    const bool background = j->background_;
    // The job taken may be another one than j, so done_ is tested again after each.
    while (!j->done_) {
        if (run_one(lock, false, background) == taken::none)
            done_.wait(lock, [&] { return j->done_ || !queue_.empty() || (background && !background_.empty()); });
    }
}

void stripe_workers::run(std::size_t n, const std::function<void(std::size_t)>& job,
                         std::vector<std::exception_ptr>& failures) {
    failures.assign(n, nullptr);
    std::vector<std::shared_ptr<stripe_workers::job>> jobs;
    jobs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) jobs.push_back(submit([&job, i] { job(i); }));
    // Jobs may finish in any order, but failures are stored by index, so the caller can find the
    // first in stripe order.
    for (std::size_t i = 0; i < n; ++i) {
        wait(jobs[i]);
        failures[i] = jobs[i]->failure();
    }
}

} // namespace ds
