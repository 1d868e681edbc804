/*
 * Runs two thread pools, one for tasks and one for blocking jobs, and ends them together. The
 * sizes are settled first, since each pool is built from its stored count. An exception that ended
 * a job or a task arrives as a pointer and is rethrown to get at its text.
 */
#include "base/runtime.hpp"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <asio/post.hpp>

namespace vexil {

namespace {

unsigned workers_for(unsigned asked) {
    if (asked != 0) return asked;
    // The processor count may come back as 0 when it is unknown; the floor turns 0 or 1 into 2.
    return std::max(2u, std::thread::hardware_concurrency());
}

} // namespace

std::string job_failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("blocking job failed: ") + e.what();
    } catch (...) {
        return "blocking job failed";
    }
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : worker_count_(workers_for(workers)), blocking_thread_count_(std::max(1u, blocking_threads)),
      workers_(worker_count_), blocking_pool_(blocking_thread_count_) {}

Runtime::~Runtime() {
    shutdown();
}

Runtime& Runtime::shared() {
    // Never destroyed: tasks may still run while static destructors go at exit.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

Task<void> Runtime::sleep(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

void Runtime::shutdown() {
    // Unfinished tasks end with the runtime, as at process exit.
    workers_.stop();
    // Stopped before either join, so this pool starts no more queued jobs while the workers
    // finish.
    blocking_pool_.stop();
    workers_.join();
    blocking_pool_.join();
}

void Runtime::report_task_failure(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "task failed: %s\n", ex.what());
    } catch (...) {
        std::fprintf(stderr, "task failed\n");
    }
}

} // namespace vexil
