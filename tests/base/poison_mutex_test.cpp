/*
 * Checks when PoisonMutex counts as broken: a guard released by an exception leaving its scope
 * poisons the lock for good, while a normal release does not. Poison is a report, not a barrier,
 * so lock and try_lock still succeed and the guard carries the flag.
 */
#include "base/poison_mutex.hpp"

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(PoisonMutexTest, BreaksForGoodWhenTheHolderFails) {
    PoisonMutex m;
    {
        auto g = m.lock();
        EXPECT_FALSE(g.poisoned());
    }
    EXPECT_FALSE(m.poisoned());
    try {
        auto g = m.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.poisoned());
    auto g = m.lock(); // still lockable, still poisoned
    EXPECT_TRUE(g.poisoned());
}

TEST(PoisonMutexTest, ExceptionCaughtInsideTheRegionDoesNotPoison) {
    PoisonMutex m;
    {
        auto g = m.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutexTest, GuardTakenDuringUnwindingOfAnotherFailure) {
    // A guard created and released while an unrelated exception unwinds is not a failure of
    // its own holder.
    PoisonMutex m;
    // The destructor takes and releases its guard while an exception is already in flight. A guard
    // that merely asked whether unwinding was going on would poison the lock here.
    struct Cleanup {
        PoisonMutex& m;
        ~Cleanup() { auto g = m.lock(); }
    };
    try {
        Cleanup c{m};
        throw std::runtime_error("elsewhere");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(m.poisoned());
}

TEST(PoisonMutexTest, TryLockTakesOnlyAFreeLockAndNeverWaits) {
    PoisonMutex m;
    // held makes the main thread wait until the lock is really taken, and release keeps it taken
    // until try_lock has answered. Joining before release is set would hang.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder([&] {
        auto g = m.lock();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(m.try_lock());
    release.set_value();
    holder.join();

    auto g = m.try_lock();
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->poisoned());
}

TEST(PoisonMutexTest, TryLockOfABrokenLockTakesItAndSaysSo) {
    PoisonMutex m;
    try {
        auto g = m.try_lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto g = m.try_lock();
    // An empty result means the lock is busy; a broken but free lock still yields a guard.
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->poisoned());
}

} // namespace
} // namespace vexil
