// A watch of several roots on the process's inotify hub, for watchers outside the file commands
// (the framework's file-access plugin, which the application hands it to): the changed paths go
// to a callback at once, or in batches through a debouncer once they have been quiet for a
// delay. Thread-safe; the callback runs on the hub's reader thread or the debouncer's.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexil::files {

// Watches every root (its whole tree when recursive) until the answer is dropped. Fails with
// the watcher error text of the hub, the debouncer or the first root that cannot be watched.
Result<std::shared_ptr<void>> watch_paths(const std::vector<std::filesystem::path>& roots,
                                          bool recursive,
                                          std::optional<std::chrono::milliseconds> delay,
                                          std::function<void(std::vector<std::string>)> on_paths);

} // namespace vexil::files
