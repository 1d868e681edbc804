/*
 * Suspends the command's task until the pool job ends; an Error the job itself returns passes
 * through unchanged.
 */
#include "base/blocking_answer.hpp"

namespace vexil {

Task<Reply> blocking_answer(Runtime& runtime, std::function<Reply()> job) {
    auto outcome = co_await runtime.blocking(std::move(job));
    if (!outcome) co_return reject(outcome.error());
    co_return std::move(*outcome);
}

} // namespace vexil
