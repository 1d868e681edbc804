#include "framework/gtk/main_queue.hpp"

#include <glib.h>

#include "base/boundary.hpp"
#include "base/handoffs.hpp"
#include "glib/callback_data.hpp"

#include <deque>
#include <mutex>

namespace vexil {

// The queue itself, shared by the MainQueue, its releasers and the idle source of a scheduled
// drain, so that none of them has to outlive the others.
struct MainQueue::Releaser::Core : std::enable_shared_from_this<Core> {
    struct Task {
        std::function<void()> fn;
        bool release = false; // runs even after the queue has closed
    };

    const std::thread::id main_thread = std::this_thread::get_id();
    // Lock order: the innermost lock; queued work runs, and dropped work is destroyed, without
    // it (destroying work can release objects, which queues again).
    std::mutex mutex;
    std::deque<Task> queue; // guarded by mutex
    bool scheduled = false; // guarded by mutex
    bool closed = false;    // guarded by mutex

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

    void push(Task task) {
        std::lock_guard lock(mutex);
        if (closed && !task.release) return;
        queue.push_back(std::move(task));
        if (scheduled) return;
        scheduled = true;
        using Data = CallbackData<std::shared_ptr<Core>>;
        g_idle_add_full(G_PRIORITY_DEFAULT, &Core::drain_cb, Data::make(shared_from_this()),
                        &Data::free);
    }

    // The work that closing drops: everything but the releases.
    std::deque<Task> close() {
        std::deque<Task> dropped;
        std::lock_guard lock(mutex);
        closed = true;
        std::deque<Task> kept;
        for (Task& task : queue)
            (task.release ? kept : dropped).push_back(std::move(task));
        queue.swap(kept);
        return dropped;
    }

    static gboolean drain_cb(gpointer core) {
        CallbackData<std::shared_ptr<Core>>::of(core)->drain();
        return G_SOURCE_REMOVE;
    }

    void drain() {
        std::deque<Task> batch;
        {
            std::lock_guard lock(mutex);
            batch.swap(queue);
            scheduled = false;
        }
        for (Task& task : batch) {
            // Work from other threads must not tear down the main loop.
            at_boundary("main-thread task", task.fn);
        }
    }
};

void MainQueue::Releaser::operator()(std::function<void()> free) const {
    if (core_->on_main_thread()) return free();
    core_->push({std::move(free), true});
}

MainQueue::Posted& MainQueue::Posted::operator=(Posted&& other) noexcept {
    if (this != &other) {
        cancel();
        live_ = std::move(other.live_);
    }
    return *this;
}

void MainQueue::Posted::cancel() {
    if (live_) *live_ = false;
    live_.reset();
}

MainQueue::MainQueue() : core_(std::make_shared<Core>()) {}

MainQueue::~MainQueue() {
    (void)core_->close();
}

bool MainQueue::on_main_thread() const {
    return core_->on_main_thread();
}

void MainQueue::run(std::function<void()> fn) {
    if (on_main_thread()) return fn();
    post(std::move(fn));
}

void MainQueue::post(std::function<void()> fn) {
    count_handoffs();
    core_->push({std::move(fn)});
}

MainQueue::Posted MainQueue::post_cancellable(std::function<void()> fn) {
    auto live = std::make_shared<bool>(true);
    post([live, fn = std::move(fn)] {
        if (*live) fn();
    });
    return Posted(std::move(live));
}

} // namespace vexil
