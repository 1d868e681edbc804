#include "framework/headless_app.hpp"

#include <algorithm>

namespace vexil {

HeadlessApp::HeadlessApp(std::string identifier, Runtime& runtime, std::vector<std::string> windows)
    : runtime_(runtime), paths_(std::move(identifier)), windows_(std::move(windows)),
      main_thread_(std::this_thread::get_id()) {}

void HeadlessApp::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

Status HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
        return error("no window labelled " + std::string(label));
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) sink(label, event, payload);
    return {};
}

void HeadlessApp::emit_all(std::string_view event, const Json& payload) {
    for (const std::string& label : windows_) (void)emit_to(label, event, payload);
}

std::vector<std::string> HeadlessApp::window_labels() { return windows_; }

void HeadlessApp::present_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (std::find(windows_.begin(), windows_.end(), label) == windows_.end()) return;
    presented_.emplace_back(label);
}

Status HeadlessApp::set_window_icon(std::string_view label, const RgbaImage& icon) {
    std::lock_guard lock(mutex_);
    if (std::find(windows_.begin(), windows_.end(), label) == windows_.end())
        return error("no window labelled " + std::string(label));
    icons_.insert_or_assign(std::string(label), icon);
    return {};
}

std::vector<std::string> HeadlessApp::presented() {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::optional<RgbaImage> HeadlessApp::icon_of(std::string_view label) {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(label);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

void HeadlessApp::run_on_main(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (std::this_thread::get_id() != main_thread_) {
            queue_.push_back(std::move(fn));
            cv_.notify_all();
            return;
        }
    }
    fn();
}

void HeadlessApp::wake() {
    std::lock_guard lock(mutex_);
    ++wakeups_;
    cv_.notify_all();
}

void HeadlessApp::run_main_queue(const std::function<bool()>& stop_when) {
    std::unique_lock lock(mutex_);
    main_thread_ = std::this_thread::get_id();
    for (;;) {
        while (!queue_.empty()) {
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
        const unsigned long seen = wakeups_;
        lock.unlock();
        const bool done = stop_when();
        lock.lock();
        if (done && queue_.empty()) return;
        cv_.wait(lock, [&] { return !queue_.empty() || wakeups_ != seen; });
    }
}

} // namespace vexil
