/*
 * Decides whether one datagram may pass, first by the total byte allowance, then by a token bucket
 * refilled from the time elapsed since the last call that reached it.
 */
#include "relay/relay_budget.hpp"

#include <algorithm>
#include <limits>

namespace vexil::relay {

RelayBudget::RelayBudget(BudgetLimits limits_, std::uint64_t used_bytes,
                         std::shared_ptr<OwnAddresses> own_, MonotonicClock clock)
    : limits(limits_), own(std::move(own_)), bytes(used_bytes), clock_(std::move(clock)),
      tokens_(static_cast<double>(limits_.rate)), last_refill_(clock_()) {}

bool relay_take_bytes(RelayBudget& budget, std::uint64_t length) {
    std::uint64_t used = budget.bytes.load(std::memory_order_relaxed);
    // The sum stops at the maximum: with used 10 below it, a length of 100 would wrap to 89 and
    // seem to fit.
    std::uint64_t after = used > std::numeric_limits<std::uint64_t>::max() - length
                              ? std::numeric_limits<std::uint64_t>::max()
                              : used + length;
    if (after > budget.limits.byte_limit) return false;

    std::lock_guard lock(budget.bucket_mutex_);
    auto now = budget.clock_();
    double elapsed = now > budget.last_refill_
                         ? std::chrono::duration<double>(now - budget.last_refill_).count()
                         : 0.0;
    double rate = static_cast<double>(budget.limits.rate);
    // At a rate of 500000, 100000 tokens become 350000 after half a second, and 500000 after two
    // seconds because of the cap.
    budget.tokens_ = std::min(budget.tokens_ + elapsed * rate, rate);
    budget.last_refill_ = now;
    if (budget.tokens_ < static_cast<double>(length)) return false;
    budget.bytes.fetch_add(length, std::memory_order_relaxed);
    budget.tokens_ -= static_cast<double>(length);
    return true;
}

} // namespace vexil::relay
