#include "base/runtime.hpp"

#include "support/eventually.hpp"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vexil {
namespace {

// Runs a task on the runtime and waits for its value.
template <class T, class F> T run(Runtime& rt, F make_task) {
    std::promise<T> p;
    auto f = p.get_future();
    rt.spawn([&]() -> Task<void> { p.set_value(co_await make_task()); });
    return f.get();
}

TEST(RuntimeTest, BlockingJobRunsOffTheWorkers) {
    Runtime rt(2, 2);
    const auto r = run<std::pair<std::thread::id, Result<std::thread::id>>>(
        rt, [&]() -> Task<std::pair<std::thread::id, Result<std::thread::id>>> {
            const auto worker = std::this_thread::get_id();
            auto job = co_await rt.blocking([] { return std::this_thread::get_id(); });
            co_return std::pair{worker, std::move(job)};
        });
    ASSERT_TRUE(r.second.ok());
    EXPECT_NE(r.first, *r.second);
}

TEST(RuntimeTest, FailedJobIsReportedAsText) {
    Runtime rt(2, 2);
    const Result<int> r = run<Result<int>>(rt, [&]() -> Task<Result<int>> {
        co_return co_await rt.blocking([]() -> int { throw std::runtime_error("disk on fire"); });
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "blocking job failed: disk on fire");
}

TEST(RuntimeTest, VoidJobAndSleep) {
    Runtime rt(2, 2);
    std::atomic<int> ran{0};
    const Status s = run<Status>(rt, [&]() -> Task<Status> {
        co_await rt.sleep(std::chrono::milliseconds(5));
        co_return co_await rt.blocking([&] { ran = 1; });
    });
    EXPECT_TRUE(s.ok());
    EXPECT_EQ(ran.load(), 1);
}

TEST(RuntimeTest, ManyTasksAwaitJobsConcurrently) {
    // More jobs than workers: a task waiting for its job must not hold a worker. Each job stays
    // until three are inside at once, which only happens when the tasks waiting for the first
    // two left the workers free; once a job gives up waiting, the others leave too.
    Runtime rt(2, 16);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0, peak = 0;
    bool gave_up = false;
    std::vector<std::promise<void>> done(16);
    std::vector<std::future<void>> waits;
    for (auto& d : done)
        waits.push_back(d.get_future());
    for (auto& d : done) {
        rt.spawn([&, p = &d]() -> Task<void> {
            (void)co_await rt.blocking([&] {
                std::unique_lock lock(mutex);
                peak = std::max(peak, ++inside);
                changed.notify_all();
                if (!changed.wait_for(lock, testing::patience(),
                                      [&] { return peak > 2 || gave_up; })) {
                    gave_up = true;
                    changed.notify_all();
                }
                --inside;
            });
            p->set_value();
        });
    }
    for (auto& w : waits)
        w.get();
    EXPECT_GT(peak, 2);
}

TEST(RuntimeTest, PoolsHaveTheSizesAskedWithAWorkerPerProcessorAndOneBlockingThreadAtLeast) {
    Runtime asked(3, 5);
    EXPECT_EQ(asked.worker_count(), 3u);
    EXPECT_EQ(asked.blocking_thread_count(), 5u);
    Runtime defaults(0, 0);
    EXPECT_EQ(defaults.worker_count(), std::max(2u, std::thread::hardware_concurrency()));
    EXPECT_EQ(defaults.blocking_thread_count(), 1u);
}

} // namespace
} // namespace vexil
