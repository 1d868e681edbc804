// The process's one inotify instance, shared by every file watch, so that the per-user limit on
// inotify instances is never reached however many watches the pages make. Each subscription
// watches a root (a file, a folder, or a folder's whole tree) and receives its raw changes as
// absolute paths under the root as it was passed. One reader thread, started with the instance
// and alive for the whole process, reads the kernel's events and hands them to the sinks; it
// also keeps recursive subscriptions watching the folders created below their roots.
// Thread-safe.
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexil::files {

// Receives the raw changes of one subscription, on the hub's reader thread. Must not block.
class RawChangeSink {
public:
    virtual ~RawChangeSink() = default;
    virtual void on_raw_changes(std::vector<std::string> paths) = 0;
};

class InotifyHub {
public:
    // The hub of the process, made on first use. The error is the watcher error text (a
    // system error, or the text of a thread that could not be started).
    static Result<std::shared_ptr<InotifyHub>> instance();

    ~InotifyHub();

    // Watches root (a relative root counts from the current folder), recursively or only its
    // own entries. Answers the subscription's number, or the watcher error text: "No path was
    // found. about [\"root\"]", "OS file watch limit reached." or a system error.
    Result<std::uint64_t> subscribe(const std::string& root, bool recursive,
                                    std::weak_ptr<RawChangeSink> sink);
    // Ends a subscription; its sink receives nothing more once this returns, except a delivery
    // the reader thread has already begun.
    void unsubscribe(std::uint64_t id);

private:
    struct Subscription {
        bool recursive;
        std::weak_ptr<RawChangeSink> sink;
        std::map<int, std::string> watched; // descriptor -> folder path (or the root file)
    };

    explicit InotifyHub(int fd);
    void read_loop() noexcept;
    // The following run under mutex_.
    int add_one(std::uint64_t id, Subscription& sub, const std::string& path);
    // Adds the folders below path (path included); fails only when the kernel's limit is hit.
    int add_tree(std::uint64_t id, Subscription& sub, const std::string& path);
    void drop_one(std::uint64_t id, Subscription& sub, int wd);
    void forget_descriptor(int wd);

    const int fd_;
    std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Subscription> subscriptions_;
    std::unordered_map<int, std::vector<std::uint64_t>> by_descriptor_;
};

} // namespace vexil::files
