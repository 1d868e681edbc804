// The relay's shared limits and counters: one per running relay, shared by the allocator,
// every relayed socket and the running-relay record. relay_take_bytes() charges one relayed
// datagram against the byte allowance and a token-bucket rate. Thread-safe.
#pragma once

#include "relay/own_addresses.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vexil::relay {

struct BudgetLimits {
    std::uint64_t max_allocations = 3;
    std::uint64_t max_peers_per_allocation = 8;
    // Bytes per second, and the bucket's capacity.
    std::uint64_t rate = 500000;
    std::uint64_t byte_limit = 0;
    bool allow_private = false;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class RelayBudget {
public:
    // The bucket starts full, its last refill now.
    RelayBudget(BudgetLimits limits, std::uint64_t used_bytes, std::shared_ptr<OwnAddresses> own,
                MonotonicClock clock = &std::chrono::steady_clock::now);

    const BudgetLimits limits;
    const std::shared_ptr<OwnAddresses> own;
    std::atomic<std::uint64_t> bytes;
    std::atomic<std::uint64_t> active_allocations{0};
    std::atomic<std::uint64_t> dropped{0};

private:
    friend bool relay_take_bytes(RelayBudget& budget, std::uint64_t length);

    MonotonicClock clock_;
    std::mutex bucket_mutex_;
    double tokens_;
    std::chrono::steady_clock::time_point last_refill_;
};

// Passes and counts the datagram when the allowance (inclusive) and the bucket both hold it.
// A datagram over the allowance leaves the bucket untouched; one refused by the rate keeps the
// refilled tokens, and its time becomes the last refill.
bool relay_take_bytes(RelayBudget& budget, std::uint64_t length);

} // namespace vexil::relay
