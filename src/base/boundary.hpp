// The one guard where a C library calls into our code: GTK and WebKit, GStreamer and libnice,
// avahi and libcurl. A failure (an exception) never crosses back into C: it is written to
// standard error and, where the caller awaits an answer (a scheme request, a script message, a
// transfer to stop), turned into that answer, so that nothing waits for ever. Thread-safe: it
// runs on whichever thread the library calls from.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

namespace vexil {

// Runs fn(); when it fails, answer(text) is called with the failure's text.
template <class F, class Answer>
void at_boundary(const char* what, F&& fn, Answer&& answer) noexcept {
    std::string text;
    try {
        fn();
        return;
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        text = std::string(what) + " failed";
    }
    std::fprintf(stderr, "%s failed: %s\n", what, text.c_str());
    try {
        answer(text);
    } catch (...) {
        std::fprintf(stderr, "%s: the failure could not be answered\n", what);
    }
}

// The same for a call that awaits no answer: the failure is only reported.
template <class F> void at_boundary(const char* what, F&& fn) noexcept {
    at_boundary(what, std::forward<F>(fn), [](const std::string&) {});
}

} // namespace vexil
