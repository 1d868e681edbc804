// The "fs" plugin's commands, each acting only on paths that its scope admits (the access
// list's path patterns joined with what the user picked, deny entries first). Paths are
// resolved to their real form before they are checked and the commands act on that form,
// opening, removing and renaming without passing through any link (open_real.hpp,
// remove_tree.hpp), so neither ".." nor a symbolic link leads outside the scope, and a folder
// swapped for a link after the check does not lead a read, a write, a removal or a rename there.
// Large files are copied in pieces, never held whole beside the page's own buffer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/command_table.hpp"
#include "base/unique_fd.hpp"
#include "framework/fs_scope.hpp"

namespace vexil::plugins {

using SharedFsScope = std::shared_ptr<const FsScope>;

// The file watching that watch runs on, which the application gives: it watches the roots
// (their whole trees when recursive) and hands the changed paths, absolute under the roots as
// given, to on_paths on a thread of its own; at once, or with a delay in batches once the paths
// have been quiet that long. The watch ends when the answer is dropped. Fails with the watcher's
// error text.
using ChangedPaths = std::function<void(std::vector<std::string> paths)>;
using StartWatch = std::function<Result<std::shared_ptr<void>>(
    const std::vector<fs::path>& roots, bool recursive,
    std::optional<std::chrono::milliseconds> delay, ChangedPaths on_paths)>;

void add_fs_commands(CommandTable& plugin_commands, SharedFsScope scope, StartWatch start_watch);

// "plugin:fs|" + command.
std::string fs_command_name(std::string_view command);

// The parts, by what they do.
void add_fs_read_commands(CommandTable& plugin_commands, SharedFsScope scope);
void add_fs_write_commands(CommandTable& plugin_commands, SharedFsScope scope);
void add_fs_watch_commands(CommandTable& plugin_commands, SharedFsScope scope,
                           StartWatch start_watch);

// A path argument as the page gave it (shown in error texts) and joined to the call's baseDir
// option. Read on the thread that delivered the call; ends the command when the base folder is
// unknown.
struct AskedPath {
    std::string shown;
    fs::path joined;
};
AskedPath asked_path(const Invocation& inv, std::string_view key);

// The real path of an asked path when the scope admits it, or the scope's refusal. Part of a
// command's work: resolving the path reads the disk.
Result<fs::path> admitted(const FsScope& scope, const AskedPath& asked, FinalLink final_link);

// "{path}: {system error text}" for the current errno.
std::string path_error(std::string_view path);

// The regular file at real opened with flags (and mode when it is created) without passing
// through any link. A FIFO, a socket or a device fails with shown + ": not a regular file" and a
// folder with the system's EISDIR text: a read or a write there could wait or run without end,
// holding a blocking-pool thread. The open itself never waits.
Result<UniqueFd> open_regular(const fs::path& real, int flags, mode_t mode, std::string_view shown);

} // namespace vexil::plugins
