// The threads and open descriptors of the test process, as the kernel counts them, for the
// checks that a stopped connection or element leaves none behind. Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>

namespace vexil::testing {

inline std::size_t entries_in(const std::filesystem::path& folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

inline std::size_t thread_count() {
    return entries_in("/proc/self/task");
}

inline std::size_t open_descriptors() {
    return entries_in("/proc/self/fd");
}

} // namespace vexil::testing
