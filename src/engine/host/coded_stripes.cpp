/*
 * Compresses grab steps on workers and returns them through a queue in which a finished stripe
 * waits behind an unfinished one. push fills a spare or new entry and submits its job, front
 * collects the job's outcome, and pop waits for a job still running before the entry becomes
 * spare. A pointer from front is therefore good only until that step is popped.
 */
#include "engine/host/coded_stripes.hpp"

#include "engine/ppmd.hpp"

namespace ds::hm {

void coded_stripes::push(const grab_result& g) {
    std::unique_ptr<entry> e;
    if (spare_.empty()) {
        e = std::make_unique<entry>();
    } else {
        e = std::move(spare_.back());
        spare_.pop_back();
    }
    e->s.grab = g;
    e->s.compressed.clear();
    e->s.failure = nullptr;
    e->input.clear();
    e->job.reset();
    if (g.size > 0) {
        // a copy: the grabber may write the next sweep into its buffer while this one is coded
        e->input.insert(e->input.end(), g.coded, g.coded + g.size);
        e->s.grab.coded = e->input.data();
        // The job keeps this raw pointer: moving the unique_ptr into the queue leaves the entry
        // where it is on the heap.
        entry* p = e.get();
        e->job = stripe_workers::instance().submit(
            [p] { ppmd::compress(p->input.data(), p->input.data() + p->input.size(), p->s.compressed); });
    }
    queue_.push_back(std::move(e));
}

coded_stripes::step* coded_stripes::front(bool wait) {
    if (queue_.empty()) return nullptr;
    entry& e = *queue_.front();
    if (e.job) {
        if (wait)
            stripe_workers::instance().wait(e.job);
        else if (!e.job->done())
            return nullptr;
        e.s.failure = e.job->failure();
        e.job.reset();
    }
    return &e.s;
}

void coded_stripes::pop() {
    if (queue_.empty()) return;
    std::unique_ptr<entry> e = std::move(queue_.front());
    queue_.pop_front();
    if (e->job) stripe_workers::instance().wait(e->job);
    recycle(std::move(e));
}

void coded_stripes::clear() {
    while (!queue_.empty()) pop();
}

void coded_stripes::recycle(std::unique_ptr<entry> e) {
    e->job.reset();
    spare_.push_back(std::move(e));
}

} // namespace ds::hm
