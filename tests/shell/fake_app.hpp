// A test double of the application: the test sets its open windows and the labels whose events
// fail, and reads the events sent and the exits asked for. Thread-safe.
#pragma once

#include "base/app_handle.hpp"
#include "base/runtime.hpp"
#include "support/eventually.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vexil::shell {

struct Sent {
    std::string label;
    std::string event;
    std::string request_id;
    bool operator==(const Sent&) const = default;
};

// An application whose windows, failing labels and exits the test controls. Events to a label
// that is not open, or that the test marks failing, fail.
class FakeApp final : public AppHandle {
public:
    explicit FakeApp(std::string identifier = "app.thevexil") : paths_(std::move(identifier)) {}

    void set_windows(std::vector<std::string> labels) {
        std::lock_guard lock(mutex_);
        windows_ = std::move(labels);
    }
    void fail_sends_to(std::string label) {
        std::lock_guard lock(mutex_);
        failing_.push_back(std::move(label));
    }
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex_);
        return exits_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        sent_.clear();
        exits_.clear();
    }
    // Waits until n events were sent; false when they were not within the test's patience.
    bool wait_for_sent(std::size_t n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, testing::patience(), [&] { return sent_.size() >= n; });
    }

    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        std::lock_guard lock(mutex_);
        const auto has = [&](const std::vector<std::string>& v) {
            return std::find(v.begin(), v.end(), label) != v.end();
        };
        if (!has(windows_) || has(failing_)) return error("cannot send");
        sent_.push_back({std::string(label), std::string(event), payload.at("requestId")});
        cv_.notify_all();
        return {};
    }
    void emit_all(std::string_view, const Json&) override {}
    void present_window(std::string_view) override {}
    Status set_window_icon(std::string_view, const RgbaImage&) override { return {}; }
    std::vector<std::string> window_labels() override {
        if (on_window_labels) on_window_labels();
        std::lock_guard lock(mutex_);
        return windows_;
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exits_.push_back(code);
    }
    void run_on_main(std::function<void()> fn) override { fn(); }

    // Runs at every read of the windows, as the window layer would take its own lock there. Set
    // it before the application is used.
    std::function<void()> on_window_labels;
    StateRegistry& state() override { return state_; }
    const PathResolver& paths() const override { return paths_; }
    Runtime& runtime() override { return Runtime::shared(); }

private:
    PathResolver paths_;
    StateRegistry state_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> windows_{"main"};
    std::vector<std::string> failing_;
    std::vector<Sent> sent_;
    std::vector<int> exits_;
};

} // namespace vexil::shell
