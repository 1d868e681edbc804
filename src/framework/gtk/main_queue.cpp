#include "framework/gtk/main_queue.hpp"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace vexil {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
}

void MainQueue::run(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    post(std::move(fn));
}

void MainQueue::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(fn));
    if (scheduled_) return;
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain_cb, this, nullptr);
}

int MainQueue::drain_cb(void* self) {
    static_cast<MainQueue*>(self)->drain();
    return G_SOURCE_REMOVE;
}

void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(queue_);
        scheduled_ = false;
    }
    for (auto& fn : batch) {
        // Work from other threads must not tear down the main loop.
        try {
            fn();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "main-thread task failed\n");
        }
    }
}

} // namespace vexil
