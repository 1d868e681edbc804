// An application without a display: the headless command runner and the tests use it to run
// commands through the same command table and managed state as the program. Its "main thread"
// is whichever thread calls run_main_queue(); events go to a sink instead of a page.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/app_handle.hpp"
#include "base/runtime.hpp"

namespace vexil {

class HeadlessApp final : public AppHandle {
public:
    using EventSink = std::function<void(std::string_view label, std::string_view event, const Json&)>;

    // windows: the labels that count as open windows (events to other labels fail).
    HeadlessApp(std::string identifier, Runtime& runtime, std::vector<std::string> windows = {"main"});

    void set_event_sink(EventSink sink);

    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void emit_all(std::string_view event, const Json& payload) override;
    std::vector<std::string> window_labels() override;
    void present_window(std::string_view label) override;
    Status set_window_icon(std::string_view label, const RgbaImage& icon) override;
    void run_on_main(std::function<void()> fn) override;
    // Exit requests are dropped: nothing here ends.
    void exit(int) override {}
    StateRegistry& state() override { return state_; }
    const PathResolver& paths() const override { return paths_; }
    Runtime& runtime() override { return runtime_; }

    // Runs queued main-thread work until stop_when() holds with the queue empty. The calling
    // thread becomes the main thread.
    void run_main_queue(const std::function<bool()>& stop_when);
    // Wakes run_main_queue to test its condition again.
    void wake();

    // What was asked of the windows, for tests: the labels presented, in order, and the icon
    // each window was given last.
    std::vector<std::string> presented();
    std::optional<RgbaImage> icon_of(std::string_view label);

private:
    Runtime& runtime_;
    PathResolver paths_;
    StateRegistry state_;
    std::vector<std::string> windows_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::thread::id main_thread_;
    unsigned long wakeups_ = 0;
    EventSink sink_;
    std::vector<std::string> presented_;
    std::map<std::string, RgbaImage, std::less<>> icons_;
};

} // namespace vexil
