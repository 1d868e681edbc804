// Carries work from any thread to the GTK main thread, in the order it was posted. The main
// thread is the one that created the queue. Thread-safe.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vexil {

class MainQueue {
public:
    MainQueue();
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

    // Runs fn at once on the main thread, else queues it for the main loop.
    void run(std::function<void()> fn);
    // Always queues, also on the main thread (work that must not run inside the caller).
    void post(std::function<void()> fn);

private:
    static int drain_cb(void* self);
    void drain();

    const std::thread::id main_thread_;
    // Lock order: the innermost lock; queued work runs without it.
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_; // guarded by mutex_
    bool scheduled_ = false;                  // guarded by mutex_
    // Set by the destructor. The queue must outlive the main loop: a drain may still be
    // scheduled.
    bool closed_ = false; // guarded by mutex_
};

} // namespace vexil
