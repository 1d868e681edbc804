#include "base/handoffs.hpp"

#include <atomic>

namespace vexil {

namespace {

// Relaxed: the count orders nothing; a reader looks at it once the calls it counts are answered.
std::atomic<std::uint64_t> handoffs{0};

} // namespace

void count_handoffs(unsigned n) {
    handoffs.fetch_add(n, std::memory_order_relaxed);
}

std::uint64_t handoffs_so_far() {
    return handoffs.load(std::memory_order_relaxed);
}

} // namespace vexil
