// The threads of the test process, as the kernel counts them, for the checks that a stopped
// connection or element leaves none behind. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vexil::testing {

inline std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

} // namespace vexil::testing
