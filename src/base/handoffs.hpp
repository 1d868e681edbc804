// A count of hand-offs: pieces of work that one thread gives another to run (a post to a pool of
// the runtime, a lane or the main thread). The benches read it to report how many hand-offs a
// call takes; nothing else depends on it. Thread-safe.
#pragma once

#include <cstdint>

namespace vexil {

// Adds n hand-offs.
void count_handoffs(unsigned n = 1);

// The hand-offs counted since the process started.
std::uint64_t handoffs_so_far();

} // namespace vexil
