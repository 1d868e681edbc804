// The answer of a command whose work is one job on the blocking pool: the job's own reply, or
// the runtime's failure text when the job threw. Called on a command's task.
#pragma once

#include <functional>

#include "base/command_call.hpp"
#include "base/runtime.hpp"

namespace vexil {

// A std::function, not the job's own type: the coroutine's frame holds no caller's type.
Task<Reply> blocking_answer(Runtime& runtime, std::function<Reply()> job);

} // namespace vexil
