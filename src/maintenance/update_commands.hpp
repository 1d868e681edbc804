// Updates of the program: update_check asks the updater for a newer release (and, in the beta
// build, what the stable channel offers), keeps the release found in PendingUpdate, and
// update_install downloads, verifies and installs it with progress events, then restarts the
// program. The updater comes from the managed state when the updater plugin is registered;
// without it updates are unsupported. Thread-safe.
#pragma once

#include "base/async_mutex.hpp"
#include "base/command_table.hpp"
#include "maintenance/updater.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vexil::maintenance {

// A release found by a check, with the updater that found it and will fetch it.
struct FoundUpdate {
    std::shared_ptr<const Updater> updater;
    UpdateRelease release;
};

// Managed state: the update found by the last check. Locked only to store or take it, never
// across network work; both run on the updates' lane, off the thread that delivers calls.
class PendingUpdate {
public:
    void store(std::optional<FoundUpdate> found);
    std::optional<FoundUpdate> take();

private:
    AsyncMutex mutex_;
    std::optional<FoundUpdate> found_; // guarded by mutex_
};

struct UpdateChannels {
    // The running version, answered as "current".
    std::string current_version;
    // The stable channel's manifest endpoint, which the beta build also checks.
    std::string stable_endpoint;
};

// What the updater needs of this system: the version, architecture, user agent, temporary
// folder and how the program was installed.
UpdaterEnvironment updater_environment(const std::string& product, const std::string& version);

// update_check and update_install.
void register_update_commands(CommandTable& table, UpdateChannels channels);

} // namespace vexil::maintenance
