// Serial lanes of jobs on the runtime's blocking pool, one lane per key: the jobs of one key run
// one at a time, in the order they were posted; those of different keys run side by side. A
// window's file commands share the lane of its label, so that two calls the page fired in a row
// are answered in that order; a subsystem whose jobs can wait long (a download, a probe, a
// child's readiness) runs them on a lane of its own, so that it never holds more than one thread
// of the pool. A key's lane exists only while it has jobs. A job that throws is reported as a
// failed task and the lane goes on. Thread-safe.
#pragma once

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "base/handoffs.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"

namespace vexil {

class SerialLanes {
public:
    SerialLanes();

    // Queues job on the lane of key; it runs on a thread of runtime's blocking pool in its turn.
    void post(Runtime& runtime, const std::string& key, std::function<void()> job);

    // Runs job on the lane of key in its turn and resumes the calling task on its own executor
    // with the job's value, or with job_failure_text() when it threw.
    template <class R>
    Task<Result<R>> run(Runtime& runtime, std::string key, std::function<R()> job);

private:
    struct State;
    // Runs the jobs of key until its lane is empty, then removes the lane.
    static void drain(const std::shared_ptr<State>& state, const std::string& key);

    // Shared with the drains in flight, which may outlive this object.
    std::shared_ptr<State> state_;
};

// One serial lane: the single lane of a subsystem.
class SerialLane {
public:
    void post(Runtime& runtime, std::function<void()> job) {
        lanes_.post(runtime, {}, std::move(job));
    }
    template <class R> Task<Result<R>> run(Runtime& runtime, std::function<R()> job) {
        return lanes_.run(runtime, {}, std::move(job));
    }

private:
    SerialLanes lanes_;
};

template <class R>
Task<Result<R>> SerialLanes::run(Runtime& runtime, std::string key, std::function<R()> job) {
    // Named: GCC 12 destroys a lambda temporary with captures twice when it stands inside a
    // co_await expression.
    auto initiate = [this, &runtime, key = std::move(key), job = std::move(job)](auto handler) {
        // The handler is move-only; the lane's jobs are copyable functions.
        auto waiting = std::make_shared<decltype(handler)>(std::move(handler));
        post(runtime, key, [waiting, job] {
            Result<R> outcome = [&]() -> Result<R> {
                try {
                    if constexpr (std::is_void_v<R>) {
                        job();
                        return {};
                    } else {
                        return job();
                    }
                } catch (...) {
                    return error(job_failure_text(std::current_exception()));
                }
            }();
            count_handoffs();
            auto executor = asio::get_associated_executor(*waiting);
            asio::post(executor, [waiting, outcome = std::move(outcome)]() mutable {
                (*waiting)(std::move(outcome));
            });
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<R>)>(
        std::move(initiate), asio::use_awaitable);
}

} // namespace vexil
