// SearchRegistry: the managed state that ties each running folder search, by the id the page
// chose, to its cancel flag. Thread-safe: the command thread inserts and cancels, each search
// thread removes its own entry when it ends. A holder that failed while holding the lock leaves
// the registry damaged for good; its operations then fail or do nothing, as each one says.
#pragma once

#include "base/poison_mutex.hpp"
#include "base/result.hpp"

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

namespace vexil::files {

// "реестр поиска повреждён"
inline constexpr const char* kSearchRegistryDamaged = "реестр поиска повреждён";

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class SearchRegistry {
public:
    // Registers flag under id. A search still registered under the same id is cancelled first,
    // so that no search keeps running out of reach of cancel_search.
    Status insert(const std::string& id, CancelFlag flag);

    // Sets the flag registered under id: true when there was one.
    Result<bool> cancel(const std::string& id);

    // Removes id's entry when it still holds flag: a search that ends never removes the entry
    // of a newer search with the same id. Does nothing when the registry is damaged.
    void remove(const std::string& id, const CancelFlag& flag);

private:
    PoisonMutex mutex_;
    std::unordered_map<std::string, CancelFlag> entries_;
};

} // namespace vexil::files
