/*
 * Exercises relay_take_bytes, which passes a datagram only if it fits both the total byte limit
 * and a token bucket that refills at 500000 bytes per second. Each test builds a fresh budget with
 * make() and moves the fixture's clock by hand, so refills are exact and the result of each call
 * depends on the calls before it.
 */
#include "relay/relay_budget.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexil::relay {
namespace {

using namespace std::chrono_literals;

// A budget on a clock the test moves by hand.
class Budget : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    std::shared_ptr<OwnAddresses> own =
        std::make_shared<OwnAddresses>(AddressList{}, [] { return AddressList{}; });

    // The clock callback reads `now` through the fixture at each call, so a later change to `now`
    // reaches a budget already made.
    std::unique_ptr<RelayBudget> make(std::uint64_t limit, std::uint64_t used = 0) {
        return std::make_unique<RelayBudget>(BudgetLimits{.byte_limit = limit}, used, own,
                                             [this] { return now; });
    }
};

TEST_F(Budget, ByteLimitIsInclusive) {
    auto b = make(1000, 400);
    EXPECT_TRUE(relay_take_bytes(*b, 600));
    EXPECT_EQ(b->bytes.load(), 1000u);
    EXPECT_FALSE(relay_take_bytes(*b, 1));
    // An empty datagram still fits at the limit, since 1000 + 0 is not above 1000.
    EXPECT_TRUE(relay_take_bytes(*b, 0));
}

TEST_F(Budget, UsedAboveLimitRefusesFromTheFirstDatagram) {
    auto b = make(100, 200);
    EXPECT_FALSE(relay_take_bytes(*b, 1));
    EXPECT_EQ(b->bytes.load(), 200u);
}

TEST_F(Budget, CounterNearMaximumSaturatesInsteadOfWrapping) {
    auto b = make(std::numeric_limits<std::uint64_t>::max() - 1,
                  std::numeric_limits<std::uint64_t>::max() - 10);
    // A wrapping sum would come to 89, far below the limit, and the datagram would pass.
    EXPECT_FALSE(relay_take_bytes(*b, 100));
}

TEST_F(Budget, FullBucketPassesOneRateBurstAndRefillsToCapacityOnly) {
    auto b = make(100'000'000);
    EXPECT_TRUE(relay_take_bytes(*b, 500000));
    EXPECT_FALSE(relay_take_bytes(*b, 1));
    now += 2s;
    // Two seconds refill twice the rate, but the bucket holds one rate.
    EXPECT_FALSE(relay_take_bytes(*b, 500001));
    EXPECT_TRUE(relay_take_bytes(*b, 500000));
    now += 100ms;
    // A tenth of a second refills exactly 50000 bytes, so one more byte is refused.
    EXPECT_TRUE(relay_take_bytes(*b, 50000));
    EXPECT_FALSE(relay_take_bytes(*b, 1));
}

TEST_F(Budget, RefusalByRateKeepsTokensButMovesTheRefillTime) {
    auto b = make(100'000'000);
    EXPECT_TRUE(relay_take_bytes(*b, 500000));
    now += 1s;
    // Refilled to 500000: the 600000 datagram is refused and consumes nothing.
    EXPECT_FALSE(relay_take_bytes(*b, 600000));
    EXPECT_TRUE(relay_take_bytes(*b, 500000));
    // Only the two accepted datagrams of 500000 are counted.
    EXPECT_EQ(b->bytes.load(), 1'000'000u);
}

TEST_F(Budget, RefusalByLimitLeavesTheBucketAlone) {
    auto b = make(10);
    EXPECT_FALSE(relay_take_bytes(*b, 11));
    // The refused 11 bytes were not added to the total, so exactly 10 still fit.
    EXPECT_TRUE(relay_take_bytes(*b, 10));
}

TEST_F(Budget, ClockGoingBackRefillsNothing) {
    auto b = make(100'000'000);
    EXPECT_TRUE(relay_take_bytes(*b, 500000));
    now -= 5s;
    EXPECT_FALSE(relay_take_bytes(*b, 1));
}

} // namespace
} // namespace vexil::relay
