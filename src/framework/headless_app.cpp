/*
 * Keeps windows as records and channels in a map under one mutex, and replaces the event loop with
 * a queue and a condition variable. Event sinks, the label hook and the run-event handler are
 * copied out under that mutex and called after its release, so they may call back in. Destroying
 * the last window or calling exit() sends a run event through deliver() and run_on_main() to the
 * handler, and may end with a stored exit code. From another thread, that work waits until
 * run_main_queue() takes it.
 */
#include "framework/headless_app.hpp"

#include <algorithm>

#include "base/handoffs.hpp"

namespace vexil {

// A channel whose messages are kept for the test to read. Once its window is gone, sends fail.
class HeadlessApp::SinkChannel final : public Channel {
public:
    SinkChannel(std::string label, std::uint32_t id, std::shared_ptr<const ChannelSink> sink)
        : label_(std::move(label)), id_(id), sink_(std::move(sink)) {}

    std::uint32_t id() const override { return id_; }
    Status send_json(const Json& value) override { return push(value); }
    Status send_bytes(Bytes bytes) override { return push(std::move(bytes)); }

    // Waits for a send in progress, since push() holds the same mutex. Messages already kept stay
    // readable.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    std::vector<ChannelMessage> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    // Both kinds of send end here as one variant type. A refused send is neither shown to the sink
    // nor kept.
    Status push(ChannelMessage message) {
        std::lock_guard lock(mutex_);
        if (!open_) return error("the page of channel " + std::to_string(id_) + " is gone");
        // Under the lock, so that the sink sees the sends in their order.
        if (sink_ && *sink_) (*sink_)(label_, id_, message);
        messages_.push_back(std::move(message));
        return {};
    }

    const std::string label_;
    const std::uint32_t id_;
    // Shared with the application as it was when the channel opened; a sink set later does not
    // reach this channel.
    const std::shared_ptr<const ChannelSink> sink_;
    // Lock order: held while the sink runs, so the sink takes no lock of the application.
    std::mutex mutex_;
    bool open_ = true;                     // guarded by mutex_
    std::vector<ChannelMessage> messages_; // guarded by mutex_
};

HeadlessApp::HeadlessApp(std::string identifier, Runtime& runtime, std::vector<std::string> windows)
    : WindowedApp(std::move(identifier), runtime, std::make_shared<StateRegistry>()),
      main_thread_(std::this_thread::get_id()) {
    for (std::string& label : windows) {
        HeadlessWindow w;
        // Copied before label is moved into the entry below.
        w.options.label = label;
        windows_.emplace_back(std::move(label), std::move(w));
    }
}

void HeadlessApp::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void HeadlessApp::set_channel_sink(ChannelSink sink) {
    std::lock_guard lock(mutex_);
    channel_sink_ = std::make_shared<const ChannelSink>(std::move(sink));
}

void HeadlessApp::set_run_event_handler(RunEventHandler handler) {
    std::lock_guard lock(mutex_);
    run_handler_ = std::move(handler);
}

void HeadlessApp::set_window_read_hook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    window_read_hook_ = std::move(hook);
}

void HeadlessApp::fail_events_to(std::string label) {
    std::lock_guard lock(mutex_);
    failing_labels_.push_back(std::move(label));
}

Status HeadlessApp::open_window(const WindowOptions& options) {
    std::lock_guard lock(mutex_);
    if (find(options.label) != nullptr)
        return error("a window labelled " + options.label + " already exists");
    HeadlessWindow w;
    w.options = options;
    // The flags start from the options and then change on their own, while the options stay as
    // they were at opening.
    w.visible = options.visible;
    // At most one window is focused, so the others lose the focus only when the new one takes it.
    if (options.focus)
        for (auto& entry : windows_)
            entry.second.focused = false;
    w.focused = options.focus;
    windows_.emplace_back(options.label, std::move(w));
    return {};
}

std::vector<std::string> HeadlessApp::window_labels() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        hook = window_read_hook_;
    }
    // Runs between two separate locked sections, so the labels read afterwards include what the
    // hook changed.
    if (hook) hook();
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& entry : windows_)
        labels.push_back(entry.first);
    return labels;
}

std::optional<HeadlessWindow> HeadlessApp::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (HeadlessWindow* w = find(label)) return *w;
    return std::nullopt;
}

// The pointer leads into the vector and holds only while the lock is held: adding or erasing a
// window can move the records.
HeadlessWindow* HeadlessApp::find(std::string_view label) {
    for (auto& entry : windows_)
        if (entry.first == label) return &entry.second;
    return nullptr;
}

void HeadlessApp::minimize(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (HeadlessWindow* w = find(label)) w->minimized = true;
}

void HeadlessApp::present_window(std::string_view label) {
    // window() takes the lock itself, and the mutex is not recursive, so this test comes before
    // the locked block. A label that is not open leaves no entry in presented_.
    if (!window(label)) return;
    {
        std::lock_guard lock(mutex_);
        presented_.emplace_back(label);
    }
    AppHandle::present_window(label);
}

std::vector<std::string> HeadlessApp::presented() {
    std::lock_guard lock(mutex_);
    return presented_;
}

std::optional<RgbaImage> HeadlessApp::icon_of(std::string_view label) {
    auto w = window(label);
    return w ? w->icon : std::nullopt;
}

Status HeadlessApp::act(std::string_view label, const WindowAction& action) {
    // Handled before locking, because destroy() takes the same mutex. The destroy case in the
    // switch is therefore not reached.
    if (action.kind == WindowAction::Kind::destroy) return destroy(label);
    std::lock_guard lock(mutex_);
    HeadlessWindow* w = find(label);
    if (w == nullptr) return no_window(label);
    switch (action.kind) {
    case WindowAction::Kind::show: w->visible = true; break;
    case WindowAction::Kind::unminimize: w->minimized = false; break;
    case WindowAction::Kind::focus:
        for (auto& entry : windows_)
            entry.second.focused = false;
        w->focused = true;
        break;
    case WindowAction::Kind::set_icon: w->icon = *action.icon; break;
    case WindowAction::Kind::destroy: break;
    }
    return {};
}

Status HeadlessApp::destroy(std::string_view label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(windows_.begin(), windows_.end(),
                               [&](const auto& entry) { return entry.first == label; });
        if (it == windows_.end()) return no_window(label);
        windows_.erase(it);
        // Closed channels stay in the map, so channel_messages() can still read them after the
        // window is gone.
        for (auto& [key, ch] : channels_)
            if (key.first == label) ch->close();
        // Decided in the same locked section as the erase, so of two threads closing the final two
        // windows just one sees the list become empty.
        last = windows_.empty();
    }
    RunEvent destroyed;
    destroyed.kind = RunEvent::Kind::window_destroyed;
    destroyed.label = std::string(label);
    deliver(std::move(destroyed));
    // A default RunEvent is an exit request without a code. It follows the window_destroyed event,
    // so the handler learns of the window first.
    if (last) deliver(RunEvent{});
    return {};
}

Status HeadlessApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        if (find(label) == nullptr) return no_window(label);
        // A failing label must still be an open window to get this error; one that is not open
        // fails above with no_window().
        if (std::find(failing_labels_.begin(), failing_labels_.end(), label) !=
            failing_labels_.end())
            return error("the page of window " + std::string(label) + " takes no events");
        sink = sink_;
    }
    if (sink) sink(label, event, payload);
    return {};
}

Result<std::shared_ptr<Channel>> HeadlessApp::open_channel(std::string_view label,
                                                           std::uint32_t id) {
    std::lock_guard lock(mutex_);
    if (find(label) == nullptr) return no_window(label);
    // The lookup creates an empty slot for a new key. Opening the same label and id again returns
    // the channel already there, with its messages.
    auto& slot = channels_[{std::string(label), id}];
    if (!slot) slot = std::make_shared<SinkChannel>(std::string(label), id, channel_sink_);
    return std::shared_ptr<Channel>(slot);
}

std::vector<ChannelMessage> HeadlessApp::channel_messages(std::string_view label,
                                                          std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find({std::string(label), id});
    if (it == channels_.end()) return {};
    // Takes the channel's mutex inside the application's, as destroy() does. A sink that took the
    // application's lock would reverse this order and could deadlock.
    return it->second->messages();
}

void HeadlessApp::exit(int code) {
    RunEvent request;
    request.code = code;
    deliver(std::move(request));
}

std::optional<int> HeadlessApp::exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// With exit(3) the handler first gets exit_requested with code 3 and, unless the exit is held
// back, then exit with code 3. After the last window closes there is no code, so the exit event
// carries 0.
void HeadlessApp::deliver(RunEvent event) {
    run_on_main([this, event = std::move(event)]() mutable {
        RunEventHandler handler;
        {
            std::lock_guard lock(mutex_);
            // Read when the event runs, not when it was queued, so a handler set in between
            // receives it.
            handler = run_handler_;
        }
        if (handler) handler(*this, event);
        if (event.kind != RunEvent::Kind::exit_requested || !event.exit_goes_ahead()) return;
        RunEvent ended;
        ended.kind = RunEvent::Kind::exit;
        ended.code = event.code.value_or(0);
        if (handler) handler(*this, ended);
        std::lock_guard lock(mutex_);
        // The first exit that goes ahead fixes the code; later ones leave it unchanged.
        if (!exit_code_) exit_code_ = ended.code;
        ++wakeups_;
        cv_.notify_all();
    });
}

// On the main thread the work runs at once, ahead of anything still queued, and is finished on
// return. Elsewhere it is queued and the caller does not wait for it.
void HeadlessApp::run_on_main(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        // Compared under the lock, because run_main_queue() may make another thread the main one.
        if (std::this_thread::get_id() != main_thread_) {
            count_handoffs();
            queue_.push_back(std::move(fn));
            cv_.notify_all();
            return;
        }
    }
    fn();
}

void HeadlessApp::wake() {
    std::lock_guard lock(mutex_);
    // The count is what the waiting loop tests; a notification alone would let it go back to
    // sleep.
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
            // What the work held goes before the lock is taken again: letting go of a call
            // answers it, and its answer may call back into the application.
            fn = nullptr;
            lock.lock();
        }
        // Read before stop_when() runs, so that a wake during the test is not lost: if seen is 4
        // and wake() makes the count 5, the wait below returns at once.
        const unsigned long seen = wakeups_;
        lock.unlock();
        const bool done = stop_when();
        lock.lock();
        // Work queued while stop_when() ran is still carried out, and the condition is then tested
        // again.
        if (done && queue_.empty()) return;
        cv_.wait(lock, [&] { return !queue_.empty() || wakeups_ != seen; });
    }
}

} // namespace vexil
