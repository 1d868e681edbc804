// WatchRegistry: the managed state that holds every live file watch by its id ("watch-" and 32
// hexadecimal digits). A live watch is a subscription to the process's inotify hub with a
// debouncer in front of the callback; dropping it ends both. Thread-safe; the lock is held
// only to insert and to take out, never while a watch is built or stopped.
#pragma once

#include "base/poison_mutex.hpp"
#include "base/result.hpp"
#include "files/debouncer.hpp"
#include "files/inotify_hub.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace vexil::files {

// "реестр наблюдателей повреждён"
inline constexpr const char* kWatchRegistryDamaged = "реестр наблюдателей повреждён";

class LiveWatch {
public:
    LiveWatch(std::shared_ptr<InotifyHub> hub, std::uint64_t subscription,
              std::shared_ptr<Debouncer> debouncer)
        : hub_(std::move(hub)), subscription_(subscription), debouncer_(std::move(debouncer)) {}
    // Ends the subscription and tells the debouncer to stop; neither is waited for.
    ~LiveWatch();
    LiveWatch(const LiveWatch&) = delete;
    LiveWatch& operator=(const LiveWatch&) = delete;

private:
    std::shared_ptr<InotifyHub> hub_;
    std::uint64_t subscription_;
    std::shared_ptr<Debouncer> debouncer_;
};

class WatchRegistry {
public:
    // Inserts a watch; an entry with the same id is replaced and dropped. On a damaged registry
    // the watch is dropped and the error given.
    Status insert(const std::string& id, std::unique_ptr<LiveWatch> watch);
    // Takes out and drops the watch with this id: true when there was one.
    Result<bool> remove(const std::string& id);

private:
    PoisonMutex mutex_;
    std::unordered_map<std::string, std::unique_ptr<LiveWatch>> watches_;
};

} // namespace vexil::files
