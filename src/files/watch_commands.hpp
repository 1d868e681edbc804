// The file watching commands: watch_path watches a file or folder (optionally its whole tree),
// watch_file one file through its folder, unwatch_path ends a watch. Changes reach every window
// as "vexil://fs-change" {"id","paths","continuous"}, from the watch's debouncer thread. The
// commands run on the calling window's lane, in the order the window sent them.
#pragma once

#include "base/command_table.hpp"
#include "files/debouncer.hpp"
#include "files/watch_registry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vexil::files {

inline constexpr const char* kFsChangeEvent = "vexil://fs-change";

// What a watch's callback owns, fixed when the watch is made.
struct WatchContext {
    // Weak, so that the application's own state (which holds the watches) does not keep it.
    std::weak_ptr<AppHandle> app;
    std::string watch_id;
    // The watched root with every symbolic link, "." and ".." resolved (unchanged when that
    // failed), and the path the caller named it by (the file's folder for watch_file).
    std::string resolved_root;
    std::string base;
    std::optional<std::string> name_filter;
};

// path as the caller knows it: a path under resolved_root is moved under base.
std::string rebuild_watch_path(const WatchContext& context, const std::string& path);

// The event payload for one batch, or null when nothing is to be sent.
Json fs_change_payload(const WatchContext& context, const std::vector<DebouncedChange>& batch);

// Builds, starts and registers a watch; answers its id or the rejection text.
Result<std::string> create_watch(std::shared_ptr<AppHandle> app, WatchRegistry& registry,
                                 const std::string& root, const std::string& caller_path,
                                 std::optional<std::string> name_filter, bool recursive);

// Adds watch_path, watch_file and unwatch_path.
void register_watch_commands(CommandTable& table);

} // namespace vexil::files
