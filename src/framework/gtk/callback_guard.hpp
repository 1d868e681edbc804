// Exceptions never cross into GTK or WebKit: a callback's body runs inside catch_all, which
// reports a failure on standard error, one line naming the callback, and returns whether the
// body finished. Main thread only (the callbacks of the toolkit run there).
#pragma once

#include <cstdio>
#include <exception>

namespace vexil {

template <class F> bool catch_all(const char* what, F&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", what);
    }
    return false;
}

} // namespace vexil
