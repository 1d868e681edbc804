// A headless application whose open windows the test sets, with the events sent to its windows
// and the exits asked of it kept for the test to read. Thread-safe.
#pragma once

#include "base/runtime.hpp"
#include "framework/headless_app.hpp"
#include "support/eventually.hpp"

#include <algorithm>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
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

class WatchedApp {
public:
    // The application starts with the window "main" open.
    explicit WatchedApp(std::string identifier = "app.thevexil")
        : app_(std::make_shared<HeadlessApp>(std::move(identifier), Runtime::shared())),
          log_(std::make_shared<Log>()) {
        // The log is shared: a watchdog thread may still send after the test let go of this.
        app_->set_event_sink([log = log_](std::string_view label, std::string_view event,
                                          const Json& payload) {
            std::lock_guard lock(log->mutex);
            log->sent.push_back({std::string(label), std::string(event), payload.at("requestId")});
            log->cv.notify_all();
        });
        // Only the exits asked for with a code: the last window closing asks without one.
        app_->set_run_event_handler([log = log_](AppHandle&, RunEvent& event) {
            if (event.kind != RunEvent::Kind::exit_requested || !event.code) return;
            std::lock_guard lock(log->mutex);
            log->exits.push_back(*event.code);
        });
    }

    const std::shared_ptr<HeadlessApp>& app() const { return app_; }

    // Makes labels the open windows: the others are closed, and the missing ones open after those
    // that stay. The open labels are remembered rather than read back, so that only the code
    // under test reads the windows (a test counts those reads).
    void set_windows(const std::vector<std::string>& labels) {
        for (const std::string& open : windows_) {
            if (std::find(labels.begin(), labels.end(), open) == labels.end()) {
                EXPECT_TRUE(app_->destroy_window(open).ok());
            }
        }
        for (const std::string& label : labels) {
            if (!app_->window(label)) {
                WindowOptions options;
                options.label = label;
                EXPECT_TRUE(app_->open_window(options).ok());
            }
        }
        windows_ = labels;
    }
    std::vector<Sent> sent() {
        std::lock_guard lock(log_->mutex);
        return log_->sent;
    }
    std::vector<int> exits() {
        std::lock_guard lock(log_->mutex);
        return log_->exits;
    }
    void clear() {
        std::lock_guard lock(log_->mutex);
        log_->sent.clear();
        log_->exits.clear();
    }
    // Waits until n events were sent; false when they were not within the test's patience.
    bool wait_for_sent(std::size_t n) {
        std::unique_lock lock(log_->mutex);
        return log_->cv.wait_for(lock, testing::patience(), [&] { return log_->sent.size() >= n; });
    }

private:
    struct Log {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Sent> sent;
        std::vector<int> exits;
    };
    std::shared_ptr<HeadlessApp> app_;
    std::shared_ptr<Log> log_;
    std::vector<std::string> windows_{"main"};
};

} // namespace vexil::shell
