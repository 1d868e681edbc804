#include "base/async_mutex.hpp"

#include <condition_variable>

namespace vexil {

// A thread that waits in lock_blocking(). Shared with the queue, so that waking it never
// touches a waiter that has already returned.
struct AsyncMutex::ThreadWaiter final : AsyncMutex::Waiter {
    void wake() override {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        cv.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return woken; });
    }

    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false; // guarded by mutex
};

AsyncMutex::Guard::~Guard() {
    if (m_ != nullptr) m_->release(std::uncaught_exceptions() > unwinding_);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(*this);
}

AsyncMutex::Guard AsyncMutex::lock_blocking() {
    auto waiter = std::make_shared<ThreadWaiter>();
    if (!take_or_queue(waiter)) waiter->wait();
    return Guard(*this);
}

bool AsyncMutex::take_or_queue(std::shared_ptr<Waiter> waiter) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        held_ = true;
        return true;
    }
    queue_.push_back(std::move(waiter));
    return false;
}

void AsyncMutex::release(bool failed) {
    if (failed) poisoned_.store(true, std::memory_order_release);
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        // The mutex stays held: it passes to the first waiter.
        next = std::move(queue_.front());
        queue_.pop_front();
    }
    next->wake();
}

} // namespace vexil
