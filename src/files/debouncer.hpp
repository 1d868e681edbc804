// The debouncer in front of each file watch: raw changes are collected per path and reported
// in batches at deadlines 250 ms after a change, "settled" once a path has been quiet for the
// timeout and "continuous" while it is still changing a timeout after its first change.
// DebounceTable is the rule itself, with time passed in by the caller (tests drive it on a
// virtual clock); it is not thread-safe. Debouncer runs a table on a thread of its own and
// calls its callback there; its methods are thread-safe.
#pragma once

#include "base/result.hpp"
#include "files/inotify_hub.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vexil::files {

using DebounceClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kDebounceTimeout{250};

struct DebouncedChange {
    std::string path;
    bool continuous;
    bool operator==(const DebouncedChange&) const = default;
};

class DebounceTable {
public:
    explicit DebounceTable(DebounceClock::duration timeout = kDebounceTimeout)
        : timeout_(timeout) {}

    // One raw event naming these paths, at now.
    void add(const std::vector<std::string>& paths, DebounceClock::time_point now);

    // The pending deadline, if any.
    std::optional<DebounceClock::time_point> deadline() const { return deadline_; }

    // Goes through the table once at now (at or after the deadline): the batch of changes due,
    // in the order the paths entered the table, and the next deadline set.
    std::vector<DebouncedChange> take_due(DebounceClock::time_point now);

private:
    struct Pending {
        std::string path;
        DebounceClock::time_point first;
        DebounceClock::time_point last;
    };

    DebounceClock::duration timeout_;
    std::vector<Pending> pending_;
    std::unordered_map<std::string, std::size_t> index_;
    std::optional<DebounceClock::time_point> deadline_;
};

class Debouncer final : public RawChangeSink, public std::enable_shared_from_this<Debouncer> {
public:
    using Callback = std::function<void(const std::vector<DebouncedChange>&)>;

    // Starts the debouncer's thread; the error is the text of a thread that could not start.
    static Result<std::shared_ptr<Debouncer>>
    start(Callback callback, DebounceClock::duration timeout = kDebounceTimeout);

    void on_raw_changes(std::vector<std::string> paths) override;

    // Tells the thread to end and waits for a report already under way, so that nothing is
    // reported once this returns (called from the callback itself, it does not wait). The thread
    // is not waited for.
    void stop();

private:
    Debouncer(Callback callback, DebounceClock::duration timeout)
        : callback_(std::move(callback)), timeout_(timeout) {}
    void run() noexcept;
    void run_table();

    const Callback callback_;
    const DebounceClock::duration timeout_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::vector<std::string>> queue_;
    bool stopped_ = false;
    std::thread::id reporter_; // the debouncer's thread while it runs the callback
    std::condition_variable reported_;
};

} // namespace vexil::files
