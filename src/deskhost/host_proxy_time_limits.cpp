#include "deskhost/host_proxy_time_limits.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>

#include <vector>

namespace vexil::deskhost {

asio::execution_context::id TimeLimits::id;

TimeLimits& TimeLimits::of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    // A timer made before the list registers the timer's own services first, so that the
    // context, which destroys services in reverse order, keeps them until the list's timer has
    // gone.
    if (!asio::has_service<TimeLimits>(context)) asio::steady_timer first(executor);
    return asio::use_service<TimeLimits>(context);
}

TimeLimits::Limit TimeLimits::watch(const asio::any_io_executor& executor, Clock::time_point at,
                                    std::function<void()> expired) {
    std::lock_guard lock(mutex_);
    if (!timer_) timer_.emplace(executor);
    const Limit limit{at, next_number_++};
    limits_.emplace(limit, std::move(expired));
    wait_for_earliest();
    return limit;
}

void TimeLimits::forget(const Limit& limit) {
    std::lock_guard lock(mutex_);
    // The timer keeps its wait: moving it would cost the very wake-up this list saves.
    limits_.erase(limit);
}

void TimeLimits::wait_for_earliest() {
    if (limits_.empty()) return;
    const Clock::time_point earliest = limits_.begin()->first.first;
    if (waiting_for_ && *waiting_for_ <= earliest) return;
    waiting_for_ = earliest;
    // Moving the time ends the wait under way, whose handler then sees operation_aborted.
    timer_->expires_at(earliest);
    timer_->async_wait([this](std::error_code ec) {
        if (!ec) on_timer();
    });
}

void TimeLimits::on_timer() {
    std::vector<std::function<void()>> expired;
    {
        std::lock_guard lock(mutex_);
        waiting_for_.reset();
        const Clock::time_point now = Clock::now();
        while (!limits_.empty() && limits_.begin()->first.first <= now) {
            expired.push_back(std::move(limits_.begin()->second));
            limits_.erase(limits_.begin());
        }
        wait_for_earliest();
    }
    // Outside the lock: a handler may watch or forget a limit.
    for (auto& call : expired)
        call();
}

// The timer's wait is dropped by the context, unrun.
void TimeLimits::shutdown() {
    std::lock_guard lock(mutex_);
    limits_.clear();
}

} // namespace vexil::deskhost
