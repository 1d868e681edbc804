#include "base/async_mutex.hpp"

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vexil {
namespace {

// Takes the mutex in a task, notes its turn and lets it go.
Task<void> take_in_turn(AsyncMutex& m, std::vector<int>& order, int turn,
                        std::promise<void>& done) {
    auto guard = co_await m.lock();
    order.push_back(turn); // under the mutex
    done.set_value();
}

TEST(AsyncMutexTest, TryLockNeverWaits) {
    AsyncMutex m;
    auto held = m.try_lock();
    ASSERT_TRUE(held.has_value());
    EXPECT_FALSE(m.try_lock().has_value());
    held.reset();
    EXPECT_TRUE(m.try_lock().has_value());
}

// Tasks that wait for the mutex hold no thread: with a single worker, twenty of them leave it
// free for other work; once the mutex is let go they take it in the order they asked.
TEST(AsyncMutexTest, WaitingTasksHoldNoThreadAndAreServedInOrder) {
    Runtime rt(1, 1);
    AsyncMutex m;
    auto held = m.try_lock();
    constexpr int kWaiters = 20;
    std::vector<std::promise<void>> done(kWaiters);
    std::vector<int> order;
    for (int i = 0; i < kWaiters; ++i)
        rt.spawn([&, i]() -> Task<void> { co_await take_in_turn(m, order, i, done[i]); });
    // The one worker runs the tasks in the order they were spawned, each up to its wait.
    std::promise<void> other;
    rt.spawn([&]() -> Task<void> {
        other.set_value();
        co_return;
    });
    other.get_future().wait();
    EXPECT_TRUE(order.empty());
    held.reset();
    for (auto& d : done)
        d.get_future().wait();
    std::vector<int> expected(kWaiters);
    for (int i = 0; i < kWaiters; ++i)
        expected[i] = i;
    EXPECT_EQ(order, expected);
}

TEST(AsyncMutexTest, BlockingWaiterWaitsForATaskHolder) {
    Runtime rt(2, 2);
    AsyncMutex m;
    std::promise<void> taken, release, finished;
    std::atomic<bool> holder_done{false};
    rt.spawn([&]() -> Task<void> {
        auto guard = co_await m.lock();
        taken.set_value();
        co_await rt.blocking([&] { release.get_future().wait(); });
        holder_done = true;
    });
    taken.get_future().wait();
    std::thread waiter([&] {
        auto guard = m.lock_blocking();
        EXPECT_TRUE(holder_done.load());
        finished.set_value();
    });
    release.set_value();
    finished.get_future().wait();
    waiter.join();
}

TEST(AsyncMutexTest, BreaksForGoodWhenATaskFailsHoldingIt) {
    Runtime rt(2, 2);
    AsyncMutex m;
    std::promise<void> ended;
    rt.spawn([&]() -> Task<void> {
        try {
            auto guard = co_await m.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        ended.set_value();
    });
    ended.get_future().wait();
    EXPECT_TRUE(m.poisoned());
    auto again = m.try_lock(); // still lockable, still broken
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->poisoned());
}

} // namespace
} // namespace vexil
