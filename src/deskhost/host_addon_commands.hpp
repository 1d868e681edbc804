// The add-on's commands: host_addon_status (synchronous: are the host files there, does this
// build offer an add-on and how large is it) and host_addon_install (a task: download, verify,
// unpack and install the build's archive, then remove older versions), with `HostAddon`, which
// lets one installation run at a time, as its state parameter `lock`. Registration happens at
// start-up; the build it is given must outlive the table.
#pragma once

#include "base/command_table.hpp"
#include "base/file_ops.hpp"
#include "deskhost/desk_host_build.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vexil::deskhost {

// Managed state: a lock without data that admits installations one at a time, in the order in
// which they came. Thread-safe.
class HostAddon {
public:
    class Turn {
    public:
        explicit Turn(HostAddon& lock);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        HostAddon& lock_;
    };

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t next_ticket_ = 0; // guarded by mutex_
    std::uint64_t serving_ = 0;     // guarded by mutex_
};

// Removes every entry of the add-on folder's parent but the add-on folder itself: folders with
// their contents and links themselves; plain files stay. Failures are ignored.
void remove_old_host_versions(const fs::path& addon_dir, FileOps& ops = real_file_ops());

void register_host_addon_commands(CommandTable& table,
                                  const DeskHostBuild& build = program_desk_host_build());

} // namespace vexil::deskhost
