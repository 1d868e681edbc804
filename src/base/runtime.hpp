// The async runtime: a worker pool that runs tasks (C++20 coroutines on Asio), a separate
// blocking pool for slow file and socket work, and timers. A task awaits a blocking job
// without holding a worker; a job that fails (an exception escapes it) comes back to the task
// as an error text instead of tearing the process down. Thread-safe.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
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

// The program's pool sizes, which the command test harness runs with too: workers 0 means one
// per processor (at least two).
inline constexpr unsigned kProgramWorkers = 0;
inline constexpr unsigned kProgramBlockingThreads = 32;

class Runtime {
public:
    explicit Runtime(unsigned workers = kProgramWorkers,
                     unsigned blocking_threads = kProgramBlockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The one runtime of the process, created on first use.
    static Runtime& shared();

    // The threads of each pool, as made.
    unsigned worker_count() const { return worker_count_; }
    unsigned blocking_thread_count() const { return blocking_thread_count_; }

    asio::thread_pool::executor_type executor() { return workers_.get_executor(); }

    // Starts a task; nothing waits for it. The function must return Task<void> and should
    // catch what it can: an exception escaping a task is written to standard error.
    template <class F> void spawn(F&& make_task) {
        count_handoffs();
        asio::co_spawn(workers_, std::forward<F>(make_task), [](std::exception_ptr e) {
            if (e) report_task_failure(e);
        });
    }

    // Starts task on the worker pool; done(failure, value) runs on the worker where it ended,
    // with the exception that escaped the task or with its value.
    template <class T, class Done> void start(Task<T> task, Done done) {
        count_handoffs();
        asio::co_spawn(workers_, std::move(task), std::move(done));
    }

    // Runs fn() on a worker; a failure that escapes it is written to standard error.
    template <class F> void post(F fn) {
        count_handoffs();
        asio::post(workers_, guarded_job(std::move(fn)));
    }

    // Whether the calling thread is one of the blocking pool's.
    bool in_blocking_pool() { return blocking_pool_.get_executor().running_in_this_thread(); }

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
        asio::post(blocking_pool_, guarded_job(std::move(job)));
    }

    // Suspends the calling task for the given time.
    Task<void> sleep(std::chrono::steady_clock::duration d);

    // Stops taking work and joins every thread. Called by the destructor.
    void shutdown();

    // Writes a failure that escaped a task or a job to standard error.
    static void report_task_failure(std::exception_ptr e);

private:
    template <class F> static auto guarded_job(F job) {
        return [job = std::move(job)]() mutable {
            try {
                job();
            } catch (...) {
                report_task_failure(std::current_exception());
            }
        };
    }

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

    const unsigned worker_count_;
    const unsigned blocking_thread_count_;
    asio::thread_pool workers_;
    asio::thread_pool blocking_pool_;
};

} // namespace vexil
