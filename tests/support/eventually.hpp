// How long a test waits for what it expects, and the one loop that waits for a condition.
//
// Every wait of the tests ends at the same deadline, patience(): 90 seconds, times the factor
// in the environment variable VEXIL_TEST_TIME_FACTOR (a positive number, 1 when unset; raise
// it on a very slow machine or under a debugger). The few limits a test must wait out are
// scaled by the same factor. A test that works never comes near it on a
// busy machine: the deadline only ends a wait for something that will never happen, so that the
// test fails with its own message rather than ctest's kill. Nothing in a test may depend on a
// wait ending earlier. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vexil::testing {

// The factor of VEXIL_TEST_TIME_FACTOR, read once.
inline double time_factor() {
    static const double factor = [] {
        const char* text = std::getenv("VEXIL_TEST_TIME_FACTOR");
        const double f = text != nullptr ? std::strtod(text, nullptr) : 0;
        return f > 0 ? f : 1.0;
    }();
    return factor;
}

// How long any one wait of a test may take.
inline std::chrono::milliseconds patience() {
    return std::chrono::milliseconds(static_cast<long long>(90'000 * time_factor()));
}

// A time limit that a test must wait out in full (a silent server's, say) while something else
// has to happen within it: the span given, times the same factor. Rare, and generous.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds span) {
    return std::chrono::milliseconds(static_cast<long long>(span.count() * time_factor()));
}

// When a wait that starts now gives up.
inline std::chrono::steady_clock::time_point patience_deadline() {
    return std::chrono::steady_clock::now() + patience();
}

// Checks condition until it gives `stop`, or until the moment `until` has passed (one check
// comes after it); gives whether it gave `stop`. The checks come quickly at first and then less
// often (1 ms apart, growing to 50 ms), so that a short wait ends soon and a long one costs
// little.
template <typename Condition>
bool check_until(Condition& condition, bool stop, std::chrono::steady_clock::time_point until) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const bool last = std::chrono::steady_clock::now() >= until;
        if (static_cast<bool>(condition()) == stop) return true;
        if (last) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

// Checks condition until it holds, or until the patience runs out; gives whether it held.
template <typename Condition> bool eventually(Condition&& condition) {
    return check_until(condition, true, patience_deadline());
}

// Checks condition over a window of time in which nothing should change it, as often as
// eventually does; gives false as soon as it fails. The window is the test's choice of how long
// to look for something that must not happen: a slow machine makes the check weaker, never
// wrong, so it is not scaled.
template <typename Condition>
bool consistently(Condition&& condition, std::chrono::milliseconds window) {
    return !check_until(condition, false, std::chrono::steady_clock::now() + window);
}

} // namespace vexil::testing
