// Carries work from any thread to the GTK main thread, in the order it was posted: the one road
// from other threads to the main loop. The main thread is the one that created the queue; the
// queue runs its work in turns of GLib's default main context. Thread-safe, except where a
// member says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace vexil {

class MainQueue {
public:
    // A piece of work queued by post_cancellable(): the work is skipped when the handle is
    // cancelled or destroyed before its turn comes. Main thread only, where the work runs, so
    // that a cancelled piece never runs.
    class Posted {
    public:
        Posted() = default;
        ~Posted() { cancel(); }
        Posted(Posted&& other) noexcept = default;
        Posted& operator=(Posted&& other) noexcept;
        Posted(const Posted&) = delete;
        Posted& operator=(const Posted&) = delete;

        void cancel();

    private:
        friend class MainQueue;
        explicit Posted(std::shared_ptr<bool> live) : live_(std::move(live)) {}
        std::shared_ptr<bool> live_;
    };

    // Frees objects of the window layer on the main thread, whichever thread lets go of them
    // last: at once on the main thread, else queued. It is what deleters of such objects hold,
    // and it may outlive the queue: a release queued after the queue has closed still runs, in
    // the next turn of the default main context, since such an object may be freed nowhere else.
    class Releaser {
    public:
        void operator()(std::function<void()> free) const;

    private:
        friend class MainQueue;
        struct Core;
        explicit Releaser(std::shared_ptr<Core> core) : core_(std::move(core)) {}
        std::shared_ptr<Core> core_;
    };

    MainQueue();
    // Main thread: closes the queue. Work still queued is dropped (releases excepted) and later
    // work is refused.
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    bool on_main_thread() const;

    // Runs fn at once on the main thread, else queues it for the main loop.
    void run(std::function<void()> fn);
    // Always queues, also on the main thread (work that must not run inside the caller).
    void post(std::function<void()> fn);
    // Main thread: queues fn as post() does, to run unless the returned handle is cancelled or
    // destroyed first.
    [[nodiscard]] Posted post_cancellable(std::function<void()> fn);
    Releaser releaser() const { return Releaser(core_); }

private:
    using Core = Releaser::Core;
    std::shared_ptr<Core> core_;
};

} // namespace vexil
