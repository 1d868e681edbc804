// A mutex that breaks for good when its holder fails while holding it: a guard destroyed while
// an exception is unwinding marks the mutex poisoned. Owners answer a poisoned lock with the
// fixed text their command documents; background users skip their step. Thread-safe.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

namespace vexil {

class PoisonMutex {
public:
    class Guard {
    public:
        explicit Guard(PoisonMutex& m)
            : m_(&m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {}
        Guard(PoisonMutex& m, std::try_to_lock_t)
            : m_(&m), lock_(m.mutex_, std::try_to_lock), unwinding_(std::uncaught_exceptions()) {}
        Guard(Guard&&) noexcept = default;
        ~Guard() {
            if (m_ && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_)
                m_->poisoned_.store(true, std::memory_order_release);
        }
        bool owns() const { return lock_.owns_lock(); }
        // True when an earlier holder failed while holding the lock.
        bool poisoned() const { return m_->poisoned_.load(std::memory_order_acquire); }

    private:
        PoisonMutex* m_;
        std::unique_lock<std::mutex> lock_;
        int unwinding_;
    };

    Guard lock() { return Guard(*this); }
    // The lock when it is free now; none when another holder has it. Never waits.
    std::optional<Guard> try_lock() {
        Guard guard(*this, std::try_to_lock);
        if (!guard.owns()) return std::nullopt;
        return guard;
    }
    bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

} // namespace vexil
