// The time limits of the desk room exchanges on one execution context, kept on one timer.
//
// An exchange usually ends long before its limit. With a timer of its own, the end would cancel
// that timer's wait, and asio runs a cancelled wait's handler like any other: it wakes an idle
// worker for it, once per exchange. Here an ended exchange only leaves the list; the one timer
// waits for the earliest limit in it, and when it fires at a limit whose exchange has gone, it
// waits again for the next.
//
// Threads: thread-safe. Lives as long as its execution context (an asio service).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/execution_context.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace vexil::deskhost {

class TimeLimits : public asio::execution_context::service {
public:
    using Clock = std::chrono::steady_clock;
    // A watched limit: its time and a number that tells limits at the same time apart.
    using Limit = std::pair<Clock::time_point, std::uint64_t>;

    static asio::execution_context::id id;

    explicit TimeLimits(asio::execution_context& context) : service(context) {}

    // The list of the context that runs executor, made on first use.
    static TimeLimits& of(const asio::any_io_executor& executor);

    // Calls expired once, on a worker of the context, when the limit passes, unless the limit
    // has been forgotten first. executor must belong to this list's context.
    Limit watch(const asio::any_io_executor& executor, Clock::time_point at,
                std::function<void()> expired);
    // Takes a limit off the list; one that has passed already is gone, and nothing happens.
    void forget(const Limit& limit);

private:
    void shutdown() override;
    // Under mutex_: the timer waits for the earliest limit unless it waits for one as early.
    void wait_for_earliest();
    void on_timer();

    std::mutex mutex_;
    std::map<Limit, std::function<void()>> limits_; // guarded by mutex_
    std::optional<asio::steady_timer> timer_;       // guarded by mutex_; made on the first watch
    std::optional<Clock::time_point> waiting_for_;  // guarded by mutex_: the timer's wait
    std::uint64_t next_number_ = 0;                 // guarded by mutex_
};

} // namespace vexil::deskhost
