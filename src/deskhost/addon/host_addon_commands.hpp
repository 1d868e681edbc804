// The add-on's commands: host_addon_status (synchronous: are the host files there, does this
// build offer an add-on and how large is it; the disk is asked on the calling window's lane) and
// host_addon_install (download, verify, unpack and install the build's archive, then remove older
// versions, on a lane of its own, so that a slow download never holds more than one thread of
// the blocking pool), with `HostAddon`, which lets one installation run at a time, as its state
// parameter `lock`. Registration happens at
// start-up; the build it is given must outlive the table.
#pragma once

#include "base/async_mutex.hpp"
#include "base/command_table.hpp"
#include "base/file_ops.hpp"
#include "deskhost/desk_host_build.hpp"

namespace vexil::deskhost {

// Managed state: a lock without data that admits installations one at a time, in the order in
// which they came. Thread-safe.
struct HostAddon {
    AsyncMutex mutex;
};

// Removes every entry of the add-on folder's parent but the add-on folder itself: folders with
// their contents and links themselves; plain files stay. Failures are ignored.
void remove_old_host_versions(const fs::path& addon_dir, FileOps& ops = real_file_ops());

void register_host_addon_commands(CommandTable& table,
                                  const DeskHostBuild& build = program_desk_host_build());

} // namespace vexil::deskhost
