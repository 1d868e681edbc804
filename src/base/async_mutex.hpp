// A mutex that a task of the runtime waits for without holding a thread: a coroutine awaits
// lock() and is resumed on its own executor once the mutex is its; lock_blocking() waits on the
// calling thread (a job of the blocking pool, a plain thread, the exit path); try_lock() never
// waits. Waiters get the mutex in the order they asked for it: a release hands it straight to
// the first of them. Like PoisonMutex it breaks for good when a holder fails while holding it
// (its guard is released while an exception unwinds); owners that answer a broken lock with a
// text of their own check poisoned(). Thread-safe.
#pragma once

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "base/handoffs.hpp"
#include "base/runtime.hpp"

namespace vexil {

class AsyncMutex {
public:
    // Holds the mutex until it is destroyed. Movable, so a task may keep it across awaits and
    // hand it on.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_(std::exchange(other.m_, nullptr)), unwinding_(other.unwinding_) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();
        // True when an earlier holder failed while holding the mutex.
        bool poisoned() const { return m_->poisoned(); }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex& m) : m_(&m), unwinding_(std::uncaught_exceptions()) {}
        AsyncMutex* m_;
        int unwinding_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // The mutex when it is free now; none when another holder has it (or waiters queue for it).
    std::optional<Guard> try_lock();
    // Waits on the calling thread for the mutex. Never on a thread of the worker pool: the holder
    // may need one to go on.
    Guard lock_blocking();
    // Suspends the calling task until the mutex is its; no thread waits meanwhile. The task
    // resumes on its own executor.
    Task<Guard> lock();

    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    // One that waits for the mutex; wake() tells it the mutex is now its.
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void wake() = 0;
    };
    struct ThreadWaiter;
    template <class Handler> struct TaskWaiter;

    // Takes the mutex when it is free and answers true; else queues waiter to be woken in turn.
    bool take_or_queue(std::shared_ptr<Waiter> waiter);
    // Gives the mutex to the first waiter, or frees it.
    void release(bool failed);

    std::mutex mutex_;
    bool held_ = false;                         // guarded by mutex_
    std::deque<std::shared_ptr<Waiter>> queue_; // guarded by mutex_
    std::atomic<bool> poisoned_{false};
};

// Resumes a task: its completion handler runs on its own executor, never inside release().
template <class Handler> struct AsyncMutex::TaskWaiter final : AsyncMutex::Waiter {
    explicit TaskWaiter(Handler h) : handler(std::move(h)) {}
    void wake() override {
        count_handoffs();
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, std::move(handler));
    }
    Handler handler;
};

inline Task<AsyncMutex::Guard> AsyncMutex::lock() {
    // Named, and capturing only a pointer: GCC 12 destroys a lambda temporary with captures twice
    // when it stands inside a co_await expression.
    auto initiate = [this](auto handler) {
        using Handler = decltype(handler);
        auto waiter = std::make_shared<TaskWaiter<Handler>>(std::move(handler));
        if (take_or_queue(waiter)) waiter->wake();
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(initiate,
                                                                          asio::use_awaitable);
    co_return Guard(*this);
}

} // namespace vexil
