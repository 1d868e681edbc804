// Runs commands through a command table on a headless application, the way the program does,
// and waits for their answers. Events the commands emit are collected; threads that outlive
// the harness (a search still finishing) may go on emitting safely.
#pragma once

#include "base/command_table.hpp"
#include "framework/headless_app.hpp"
#include "support/eventually.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vexil::testing {

struct Event {
    std::string label;
    std::string name;
    Json payload;
};

class CommandHarness {
public:
    // blocking_threads: the size of the runtime's blocking pool; the workers are as many as the
    // program's.
    explicit CommandHarness(std::string identifier = "app.thevexil.test",
                            unsigned blocking_threads = kProgramBlockingThreads)
        : runtime_(kProgramWorkers, blocking_threads),
          app_(std::make_shared<HeadlessApp>(std::move(identifier), runtime_)),
          log_(std::make_shared<EventLog>()) {
        app_->set_event_sink(
            [log = log_](std::string_view label, std::string_view name, const Json& p) {
                std::lock_guard lock(log->mutex);
                log->events.push_back({std::string(label), std::string(name), p});
                log->cv.notify_all();
            });
    }

    CommandTable& table() { return table_; }
    HeadlessApp& app() { return *app_; }
    const std::shared_ptr<HeadlessApp>& app_ptr() const { return app_; }
    Runtime& runtime() { return runtime_; }

    // Dispatches a call and waits for its answer; an unknown name answers as the IPC layer does.
    Reply call(CommandCall call) {
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        call.app = app_;
        call.respond = [promise](Reply r) { promise->set_value(std::move(r)); };
        if (call.window_label.empty()) call.window_label = "main";
        const std::string name = call.name;
        if (!table_.dispatch(std::move(call))) return Error{command_not_found_text(name)};
        if (future.wait_for(patience()) != std::future_status::ready)
            return Error{"test harness: no answer within the test's patience"};
        return future.get();
    }

    Reply call(std::string name, Json args = Json::object()) {
        CommandCall c;
        c.name = std::move(name);
        c.payload = std::move(args);
        return call(std::move(c));
    }

    Reply call_raw(std::string name, Bytes body, Headers headers) {
        CommandCall c;
        c.name = std::move(name);
        c.payload = RawBody{std::make_shared<const Bytes>(std::move(body))};
        c.headers = std::move(headers);
        return call(std::move(c));
    }

    std::vector<Event> events() {
        std::lock_guard lock(log_->mutex);
        return log_->events;
    }

    // Waits until done(events so far) holds; false when it still does not within the test's
    // patience.
    bool wait_for_events(const std::function<bool(const std::vector<Event>&)>& done) {
        std::unique_lock lock(log_->mutex);
        return log_->cv.wait_for(lock, patience(), [&] { return done(log_->events); });
    }

    // Forgets the events collected so far.
    void clear_events() {
        std::lock_guard lock(log_->mutex);
        log_->events.clear();
    }

private:
    // Shared with the event sink, which may run on a thread that outlives the harness.
    struct EventLog {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Event> events;
    };

    Runtime runtime_;
    std::shared_ptr<HeadlessApp> app_;
    CommandTable table_;
    std::shared_ptr<EventLog> log_;
};

// The error text of a reply, or "" when it is not an error.
inline std::string error_of(const Reply& r) {
    const auto* e = std::get_if<Error>(&r);
    return e ? e->text : std::string();
}

// The JSON of a reply; null for other kinds.
inline Json json_of(const Reply& r) {
    const auto* j = std::get_if<Json>(&r);
    return j ? *j : Json();
}

} // namespace vexil::testing
