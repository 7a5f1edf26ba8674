/*
 * Exercises a pool of worker threads that codes stripes with ppmd, and the queue of coded steps
 * built on it. The reference result is the same stripe coded on the calling thread, which pooled
 * output must match byte for byte. Tests that need no particular thread count use the shared pool
 * instance, while those that block or lose workers create their own. A batch goes through run,
 * which reports failures by index; single jobs go through submit or submit_background, then wait.
 * Deadlines keep a broken pool from hanging the polling loops.
 */
#include "engine/host/coded_stripes.hpp"
#include "engine/ppmd.hpp"
#include "engine/stripe_workers.hpp"
#include "foundation/system_info.hpp"
#include "support/busy_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#endif

namespace {

using bytes = zbk::raw_vector<unsigned char>;

// stripes of several kinds and sizes, one large enough to restart the model
std::vector<bytes> stripes() {
    std::vector<bytes> s;
    // The fixed seed makes each call return the same stripes, so results from separate calls and
    // runs can be compared.
    std::mt19937 rng(5);
    for (int k = 0; k < 9; ++k) {
        bytes b;
        // Sizes double from 1000 bytes at k = 0 to 256000 at k = 8, except k = 4, which gets 3 MiB
        // (3145728 bytes) where the shift would give 16000.
        const std::size_t n = k == 4 ? (std::size_t(3) << 20) : std::size_t(1000) << k;
        // The kind depends on k % 3: 0 gives random bytes that hardly compress, 1 repeats a
        // 12-character text, and 2 gives runs of seven equal bytes cycling through 0 to 15.
        for (std::size_t i = 0; i < n; ++i)
            b.push_back(static_cast<unsigned char>(k % 3 == 0 ? rng() : k % 3 == 1 ? "rect stripe "[i % 12] : (i / 7) & 0x0F));
        s.push_back(std::move(b));
    }
    return s;
}

TEST(StripeWorkers, StreamsCodedSideBySideMatchThoseCodedInTurn) {
    const std::vector<bytes> in = stripes();
    // The vectors get their full size before the jobs start. Each job then writes its own element
    // and no vector grows, so no lock is needed.
    std::vector<bytes> alone(in.size()), together(in.size()), back(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ppmd::compress(in[i].data(), in[i].data() + in[i].size(), alone[i]);

    std::vector<std::exception_ptr> failures;
    for (int round = 0; round < 2; ++round) { // the second round meets heaps that earlier streams used
        // The outputs are not cleared between rounds, so the second round also requires that
        // compress and uncompress replace what the target held. The next batch reads together,
        // which relies on run returning after its last job is finished.
        ds::stripe_workers::instance().run(
            in.size(), [&](std::size_t i) { ppmd::compress(in[i].data(), in[i].data() + in[i].size(), together[i]); },
            failures);
        ds::stripe_workers::instance().run(
            in.size(),
            [&](std::size_t i) { ppmd::uncompress(together[i].data(), together[i].data() + together[i].size(), back[i]); },
            failures);
        for (std::size_t i = 0; i < in.size(); ++i) {
            EXPECT_FALSE(failures[i]);
            EXPECT_TRUE(together[i] == alone[i]) << "stripe " << i;
            EXPECT_TRUE(back[i] == in[i]) << "stripe " << i;
        }
    }
}

TEST(StripeWorkers, EveryJobRunsOnceAndFailuresComeBackAtTheirIndex) {
    // Covers an empty batch, a single job, a pair, and 40 jobs, more than the seven threads that
    // threads_for yields at most in the table below.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(40)}) {
        std::vector<std::atomic<int>> runs(n);
        std::vector<std::exception_ptr> failures;
        ds::stripe_workers::instance().run(
            n,
            [&](std::size_t i) {
                // Counted before the throw, so a job that fails is also shown to have run once and
                // not to be tried again.
                ++runs[i];
                if (i % 3 == 1) throw std::runtime_error("stripe " + std::to_string(i));
            },
            failures);
        // An assertion, because the loop below indexes failures. There is one entry per job, null
        // for success, and none at all for n = 0.
        ASSERT_EQ(failures.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << i;
            if (i % 3 != 1) {
                EXPECT_FALSE(failures[i]) << i;
                continue;
            }
            try {
                std::rethrow_exception(failures[i]);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "stripe " + std::to_string(i));
            }
        }
    }
}

TEST(StripeWorkers, JobsHandedOverAloneRunOnceBesideABatchAndKeepWhatTheyThrew) {
    auto& pool = ds::stripe_workers::instance();
    // Slots 0 to 19 belong to the single jobs and 20 to 29 to the batch, so a mix-up between the
    // two kinds shows in the counts.
    std::vector<std::atomic<int>> runs(30);
    std::vector<std::shared_ptr<ds::stripe_workers::job>> jobs;
    for (std::size_t i = 0; i < 20; ++i)
        jobs.push_back(pool.submit([&runs, i] {
            ++runs[i];
            // Jobs 3, 7, 11, 15 and 19 throw.
            if (i % 4 == 3) throw std::runtime_error("job " + std::to_string(i));
        }));
    // a batch between them: the host's stripes and the guest's may be queued at the same time
    std::vector<std::exception_ptr> failures;
    pool.run(10, [&](std::size_t i) { ++runs[20 + i]; }, failures);
    for (std::size_t i = 0; i < 20; ++i) {
        // wait does not rethrow: the exception stays in the job and is read through failure()
        // afterwards.
        pool.wait(jobs[i]);
        EXPECT_TRUE(jobs[i]->done());
        EXPECT_EQ(bool(jobs[i]->failure()), i % 4 == 3) << i;
    }
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    try {
        std::rethrow_exception(jobs[7]->failure());
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "job 7");
    }
}

TEST(StripeWorkers, BackgroundJobsWaitForTheWorkAtHand) {
    // A private pool with one worker makes the order of the log predictable; with two, jobs could
    // overtake each other.
    ds::stripe_workers pool(1);
    ASSERT_EQ(pool.threads(), 1u);
    std::mutex m;
    std::vector<std::string> log;
    const auto note = [&](const char* what) {
        return [&, what] {
            std::lock_guard<std::mutex> lock(m);
            log.push_back(what);
        };
    };
    // An optional lets the same variable block the worker a second time below. It is declared
    // after the pool, so it is destroyed before the pool it refers to.
    std::optional<zv_test::busy_workers> busy;
    busy.emplace(pool);
    ASSERT_TRUE(busy->busy());
    const auto background = pool.submit_background(note("background"));
    const auto first = pool.submit(note("first"));
    // a wait for another job runs that one here, never the background one
    pool.wait(first);
    EXPECT_FALSE(background->done());
    const auto later = pool.submit_background(note("later background"));
    // Queued after both background jobs, yet expected ahead of them in the log.
    const auto second = pool.submit(note("second"));
    busy->release();
    // Polls done() instead of calling wait, because waiting for a background job may run it on
    // this thread and would spoil the order under test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!later->done() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(later->done());
    std::lock_guard<std::mutex> lock(m);
    // "first" ran on this thread inside wait while the worker was held. After the release the
    // worker takes "second" and then the background jobs in the order they were submitted. The
    // lock is held to the end of the test, so the job below must not use note.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "background", "later background"}));

    // a wait for a background job runs it here while the workers are busy
    busy.emplace(pool);
    ASSERT_TRUE(busy->busy());
    std::thread::id ran_on;
    // The worker is held again, so the job can finish only if the waiting thread runs it, which
    // the recorded thread id proves.
    const auto waited = pool.submit_background([&] { ran_on = std::this_thread::get_id(); });
    pool.wait(waited);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(StripeWorkers, ThreadsFollowTheProcessorsTheProcessMayRunOn) {
    // One processor is left for the calling thread, with at least one worker and at most seven: 3
    // gives 2, 8 gives 7, 64 also gives 7. A count of 0 gives 3.
    const struct {
        unsigned processors;
        std::size_t threads;
    } table[] = {{0, 3}, {1, 1}, {2, 1}, {3, 2}, {8, 7}, {64, 7}};
    for (const auto& t : table) EXPECT_EQ(ds::stripe_workers::threads_for(t.processors), t.threads) << t.processors;
    EXPECT_EQ(ds::stripe_workers::wanted_threads(), ds::stripe_workers::threads_for(ds::usable_processors()));
#ifndef _WIN32
    // pinned to two processors of the machine's
    cpu_set_t all, two;
    // The original mask is kept so that it can be restored below.
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
    CPU_ZERO(&two);
    // Takes the first two processors the mask allows, since numbers 0 and 1 may be excluded from
    // it.
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &all)) CPU_SET(c, &two), ++n;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(ds::usable_processors(), 2u);
    EXPECT_EQ(ds::stripe_workers::wanted_threads(), 1u);
    // The checks just before are EXPECT and not ASSERT, so a failure there still reaches this
    // restore. Otherwise later tests and the threads they start would stay on two processors.
    sched_setaffinity(0, sizeof all, &all);
#endif
}

TEST(StripeWorkers, AWorkerRefusedMemoryLeavesThePoolAndItsJobRunsAgainElsewhere) {
    // Refused workers leave for good, so the shared pool must not be used here.
    ds::stripe_workers pool(3);
    ASSERT_EQ(pool.threads(), 3u);
    const auto caller = std::this_thread::get_id();
    std::atomic<int> refusals{0};
    std::vector<std::atomic<int>> runs(40);
    std::vector<std::exception_ptr> failures;
    // the first two jobs the workers start are refused: a buffer, then a model
    pool.run(
        runs.size(),
        [&](std::size_t i) {
            if (std::this_thread::get_id() != caller) {
                // The post-increment hands out distinct numbers, so exactly two attempts throw,
                // one with each exception type.
                const int r = refusals++;
                if (r == 0) throw std::bad_alloc();
                if (r == 1) throw ppmd::heap_refused();
            } else {
                // the calling thread leaves the jobs to the workers until both were refused
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (refusals < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            }
            // Reached only by attempts that were not refused. A count of 1 for all 40 jobs
            // therefore means that the two refused ones were run again.
            ++runs[i];
        },
        failures);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_FALSE(failures[i]) << i;
        EXPECT_EQ(runs[i].load(), 1) << i;
    }
    // Each refusal costs one worker: 3 - 2 = 1.
    EXPECT_EQ(pool.threads(), 1u);

    // the last worker refused too: the calling thread's own refusal is the job's failure
    pool.run(
        2,
        [&](std::size_t) {
            // The calling thread holds its job until the last worker has taken the other one, been
            // refused and left. That job then falls to the calling thread, so both end with its
            // own bad_alloc.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            if (std::this_thread::get_id() == caller)
                while (pool.threads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            throw std::bad_alloc();
        },
        failures);
    EXPECT_EQ(pool.threads(), 0u);
    for (const auto& f : failures) {
        // Rethrowing a null exception_ptr is undefined, so this has to stop the test first.
        ASSERT_TRUE(f);
        EXPECT_THROW(std::rethrow_exception(f), std::bad_alloc);
    }
    // and without workers the calling thread does it all
    std::atomic<int> alone{0};
    pool.run(5, [&](std::size_t) { ++alone; }, failures);
    EXPECT_EQ(alone.load(), 5);
    for (const auto& f : failures) EXPECT_FALSE(f);
}

TEST(StripeWorkers, AModelGivenBackCodesAsBefore) {
    // Stripe 2 is 4000 bytes of short runs. After release_model the next compress has to set up
    // its model again and still give identical output.
    const bytes in = stripes()[2];
    bytes before, after;
    ppmd::compress(in.data(), in.data() + in.size(), before);
    ppmd::release_model();
    ppmd::compress(in.data(), in.data() + in.size(), after);
    EXPECT_TRUE(before == after);
}

TEST(CodedStripes, StepsComeBackInGrabOrderCodedFromTheirOwnCopy) {
    const std::vector<bytes> in = stripes();
    ds::hm::coded_stripes coding;
    for (int sweep = 0; sweep < 2; ++sweep) { // the second sweep reuses the first one's buffers
        bytes buffer;
        for (std::size_t i = 0; i < in.size(); ++i) {
            ds::grab_result g;
            g.part = static_cast<std::uint32_t>(i);
            // Steps 2, 5 and 8 get size 0 although their pointer is set. They must keep their
            // place in the queue and come back with empty output.
            g.size = i % 3 == 2 ? 0 : static_cast<std::uint32_t>(in[i].size());
            buffer = in[i];
            g.coded = buffer.data();
            coding.push(g);
            // Zeroing the buffer right after the push fails the comparison below if the queue
            // codes from the caller's memory and not from a copy.
            std::fill(buffer.begin(), buffer.end(), 0); // the grabber writes its next stripe there at once
        }
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The output is compared at once, so front(true) has to return a step whose coding is
            // finished. The pointer is not used after pop.
            ds::hm::coded_stripes::step* s = coding.front(true);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->grab.part, i);
            EXPECT_FALSE(s->failure);
            bytes expected;
            if (i % 3 != 2) ppmd::compress(in[i].data(), in[i].data() + in[i].size(), expected);
            EXPECT_TRUE(s->compressed == expected) << "stripe " << i;
            coding.pop();
        }
        EXPECT_TRUE(coding.empty());
        // On an empty queue front returns null even with true, so a caller cannot block for a step
        // that will not come.
        EXPECT_EQ(coding.front(true), nullptr);
    }
    // steps still being coded are dropped whole, here and when the queue goes
    const auto stripe = [&](std::size_t i) {
        ds::grab_result g;
        g.size = static_cast<std::uint32_t>(in[i].size());
        // Points straight into the stripes, which are declared before the queue and so outlive it.
        g.coded = in[i].data();
        return g;
    };
    for (std::size_t i = 0; i < in.size(); ++i) coding.push(stripe(i));
    coding.clear();
    EXPECT_TRUE(coding.empty());
    // Left in the queue on purpose: its destructor runs at the end of the test while steps may
    // still be in work.
    for (std::size_t i = 0; i < in.size(); ++i) coding.push(stripe(i));
}

} // namespace
