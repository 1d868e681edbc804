// An application without a display: the headless command runner and the tests use it to run
// commands through the same command table and managed state as the program. Its "main thread"
// is whichever thread calls run_main_queue(); windows are records, events go to a sink instead of
// a page, and channels keep what was sent on them. Window operations, exit requests and the
// run-event handler behave as in the window layer (a destroyed window is a run event; closing the
// last one asks for an exit). Thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/runtime.hpp"
#include "framework/run_event.hpp"
#include "framework/windowed_app.hpp"

namespace vexil {

// What a headless window remembers of the operations done on it.
struct HeadlessWindow {
    WindowOptions options;
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::optional<RgbaImage> icon;
};

using ChannelMessage = std::variant<Json, Bytes>;

class HeadlessApp final : public WindowedApp, public std::enable_shared_from_this<HeadlessApp> {
public:
    using EventSink =
        std::function<void(std::string_view label, std::string_view event, const Json&)>;

    // windows: the labels that count as open windows (events to other labels fail).
    HeadlessApp(std::string identifier, Runtime& runtime,
                std::vector<std::string> windows = {"main"});

    void set_event_sink(EventSink sink);
    // Called with each message as it is sent on a channel of a page, in the order of the sends
    // on that channel. Set before the first channel opens.
    using ChannelSink = std::function<void(std::string_view label, std::uint32_t id,
                                           const ChannelMessage& message)>;
    void set_channel_sink(ChannelSink sink);
    // Run events go to this handler on the main thread.
    void set_run_event_handler(RunEventHandler handler);
    // Runs at each read of the window labels, before the application takes its lock, as the
    // window layer takes a lock of its own there. Set before the windows are read.
    void set_window_read_hook(std::function<void()> hook);
    // Events to window `label` fail from now on while it stays open, as to a page that can no
    // longer take them.
    void fail_events_to(std::string label);

    Status open_window(const WindowOptions& options) override;
    std::vector<std::string> window_labels() override;
    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void run_on_main(std::function<void()> fn) override;
    void exit(int code) override;

    void present_window(std::string_view label) override;
    // The labels presented, in order, and the icon a window was given last.
    std::vector<std::string> presented();
    std::optional<RgbaImage> icon_of(std::string_view label);
    // A copy of a window's record, or none when it is not open.
    std::optional<HeadlessWindow> window(std::string_view label);
    // Marks a window minimized, as a user would.
    void minimize(std::string_view label);
    // What was sent on a channel of window `label`, in order.
    std::vector<ChannelMessage> channel_messages(std::string_view label, std::uint32_t id);
    // The exit code once an exit went ahead (the loop "ended"), else none.
    std::optional<int> exit_code();

    // Runs queued main-thread work until stop_when() holds with the queue empty. The calling
    // thread becomes the main thread.
    void run_main_queue(const std::function<bool()>& stop_when);
    // Wakes run_main_queue to test its condition again.
    void wake();

private:
    class SinkChannel;
    Status act(std::string_view label, const WindowAction& action) override;
    Result<std::shared_ptr<Channel>> open_channel(std::string_view label,
                                                  std::uint32_t id) override;
    // Removes the window's record, closes its channels and reports it as a run event.
    Status destroy(std::string_view label);
    // The record of window `label`, or null. Under the lock.
    HeadlessWindow* find(std::string_view label);
    // Delivers a run event to the handler on the main thread, then acts on an exit that goes ahead.
    void deliver(RunEvent event);

    // Lock order: the innermost lock; handlers, sinks and queued work run without it. Guards
    // every member below.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, HeadlessWindow>> windows_;
    std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<SinkChannel>> channels_;
    std::deque<std::function<void()>> queue_;
    std::thread::id main_thread_;
    unsigned long wakeups_ = 0;
    EventSink sink_;
    std::shared_ptr<const ChannelSink> channel_sink_;
    RunEventHandler run_handler_;
    std::function<void()> window_read_hook_;
    std::vector<std::string> failing_labels_;
    std::optional<int> exit_code_;
    std::vector<std::string> presented_;
};

} // namespace vexil
