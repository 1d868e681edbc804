// Starting, watching and stopping the desk host. A start finds the host files (the packaged
// folder in a build without an add-on record, then the verified add-on folder), starts the host
// with "start" on its input and waits for its ready line; the token and origin then go into the
// `DesktopHost` slot. Three plain threads serve a running host: its error output is drained, its
// output after the ready line discarded, and a watcher checks every so often that it still runs.
//
// Threads: start_desk_host and stop_desktop_host block (the blocking pool, or the main thread at
// exit) and hold the slot lock for their whole run; everything else here is thread-safe.
#pragma once

#include "base/paths.hpp"
#include "base/result.hpp"
#include "deskhost/desk_host_build.hpp"
#include "deskhost/desk_host_state.hpp"

#include <string_view>

namespace vexil::deskhost {

inline constexpr std::string_view kHostMissingText =
    "host-addon-missing: the desk host is not downloaded yet";
inline constexpr std::string_view kNotInTimeText =
    "Desktop host did not start in time. Try again; if it repeats, restart The Vexil";

// The folder a package installs the host into: grandparent/"share/orvane/desktop-host" when
// the resource folder's grandparent is named "usr", else resources/"desktop-host".
fs::path packaged_host_dir(const fs::path& resources);

// The first folder holding the regular files "node", "scripts/desktop-host.mjs" and
// "web/index.html" (links followed): the packaged folder, only in a build without an add-on
// record, then the verified add-on folder.
Result<fs::path> resolve_desk_host_dir(const DeskHostBuild& build, const PathResolver& paths);

// The blocking job of desktop_host_start: the status of the host already running, or of the one
// it started. Exactly one process runs after two starts at once.
Result<DeskHostStatus> start_desk_host(const DeskHostBuild& build, const PathResolver& paths,
                                       DesktopHost host);

// Stops the running host, if any, while holding the slot lock (up to the stop grace time).
Status stop_desktop_host(const DesktopHost& host,
                         std::chrono::milliseconds grace = DeskHostTimes{}.stop_grace);

} // namespace vexil::deskhost
