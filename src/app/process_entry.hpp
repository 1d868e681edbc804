// What the program's entry does before anything else: standard descriptors that are closed
// are reopened on /dev/null (so that no later file takes their number), SIGPIPE is ignored (a
// closed pipe becomes an error return, not the end of the process), and an overflow of the
// main thread's stack is reported in one line instead of a bare crash. Main thread only, at
// the very start of main().
#pragma once

#include "base/result.hpp"

#include <functional>
#include <string>

namespace vexil::app {

void reopen_closed_standard_descriptors();
void ignore_sigpipe();
void install_stack_overflow_guard();

// The size of the context thread's stack: 8 MiB.
inline constexpr std::size_t kBigStackBytes = 8u * 1024u * 1024u;

// Runs fn on a new thread with an 8 MiB stack and waits for it. Fails with "unable to create
// thread with 8MiB stack: " and the system error when the thread cannot be started.
Status run_on_big_stack(const std::function<void()>& fn);

} // namespace vexil::app
