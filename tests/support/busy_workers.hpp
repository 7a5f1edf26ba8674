#pragma once
// Every thread of a stripe worker pool busy until the test lets them go: what waits in the
// background stays undone meanwhile, and other jobs are run by the threads that wait for them.
#include "engine/stripe_workers.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace zv_test {

class busy_workers {
public:
    explicit busy_workers(ds::stripe_workers& pool = ds::stripe_workers::instance()) : pool_(pool) {
        for (std::size_t i = 0; i < pool_.threads(); ++i)
            jobs_.push_back(pool_.submit([this] {
                std::unique_lock<std::mutex> lock(m_);
                ++started_;
                changed_.notify_all();
                changed_.wait(lock, [this] { return released_; });
            }));
        std::unique_lock<std::mutex> lock(m_);
        busy_ = changed_.wait_for(lock, std::chrono::seconds(60), [this] { return started_ == jobs_.size(); });
    }
    busy_workers(const busy_workers&) = delete;
    busy_workers& operator=(const busy_workers&) = delete;
    ~busy_workers() { release(); }

    // every thread took its job (false after a minute's wait)
    bool busy() const { return busy_; }
    // the threads go back to their work
    void release() {
        {
            std::lock_guard<std::mutex> lock(m_);
            released_ = true;
        }
        changed_.notify_all();
        for (const auto& j : jobs_) pool_.wait(j);
        jobs_.clear();
    }

private:
    ds::stripe_workers& pool_;
    std::vector<std::shared_ptr<ds::stripe_workers::job>> jobs_;
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t started_ = 0;
    bool released_ = false, busy_ = false;
};

} // namespace zv_test
