// The async runtime: a worker pool that runs tasks (C++20 coroutines on Asio), a separate
// blocking pool for slow file and socket work, and timers. A task awaits a blocking job
// without holding a worker; a job that fails (an exception escapes it) comes back to the task
// as an error text instead of tearing the process down. Thread-safe.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/handoffs.hpp"
#include "base/result.hpp"

namespace vexil {

template <class T> using Task = asio::awaitable<T>;

// The text a task receives when its blocking job ended by an exception.
std::string job_failure_text(std::exception_ptr failure);

class Runtime {
public:
    // workers 0 means one per processor (at least two).
    explicit Runtime(unsigned workers = 0, unsigned blocking_threads = 32);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The one runtime of the process, created on first use.
    static Runtime& shared();

    asio::thread_pool::executor_type executor() { return workers_.get_executor(); }

    // Starts a task; nothing waits for it. The function must return Task<void> and should
    // catch what it can: an exception escaping a task is written to standard error.
    template <class F> void spawn(F&& make_task) {
        count_handoffs();
        asio::co_spawn(workers_, std::forward<F>(make_task), [](std::exception_ptr e) {
            if (e) report_task_failure(e);
        });
    }

    // Runs job() on the blocking pool and resumes the awaiting task on a worker with its value,
    // or with job_failure_text() when it threw.
    template <class F> auto blocking(F job) -> Task<Result<std::invoke_result_t<F>>> {
        using R = std::invoke_result_t<F>;
        // The job reaches the coroutine behind a std::function: the frame of a coroutine defined
        // in this header must hold none of the callers' own, often file-local, types. The shared
        // handle lets a move-only job through.
        auto shared = std::make_shared<F>(std::move(job));
        // To the pool and back to a worker.
        count_handoffs(2);
        return run_blocking<R>([shared] { return (*shared)(); });
    }

    // Posts job() to the blocking pool without waiting for it (the start-up sweep).
    template <class F> void detach_blocking(F job) {
        count_handoffs();
        asio::post(blocking_pool_, [job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                report_task_failure(std::current_exception());
            }
        });
    }

    // Suspends the calling task for the given time.
    Task<void> sleep(std::chrono::steady_clock::duration d);

    // Stops taking work and joins every thread. Called by the destructor.
    void shutdown();

private:
    template <class R> Task<Result<R>> run_blocking(std::function<R()> job) {
        try {
            // The task objects are named: GCC 12 destroys a lambda temporary with captures
            // twice when it stands inside a co_await expression.
            if constexpr (std::is_void_v<R>) {
                auto task = [job = std::move(job)]() mutable -> Task<void> {
                    job();
                    co_return;
                };
                co_await asio::co_spawn(blocking_pool_, std::move(task), asio::use_awaitable);
                co_return Result<void>();
            } else {
                auto task = [job = std::move(job)]() mutable -> Task<R> { co_return job(); };
                co_return co_await asio::co_spawn(blocking_pool_, std::move(task),
                                                  asio::use_awaitable);
            }
        } catch (...) {
            co_return error(job_failure_text(std::current_exception()));
        }
    }

    static void report_task_failure(std::exception_ptr e);

    asio::thread_pool workers_;
    asio::thread_pool blocking_pool_;
};

} // namespace vexil
