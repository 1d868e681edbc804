/*
 * Backs two commands that share one slot, PendingUpdate. A check asks a newly made updater for a
 * release and stores it with that updater; an install takes the pair out again, downloads and
 * installs through it, and restarts the program. An install therefore needs a check before it that
 * found something. The updater service is looked up in the managed state, and its environment is
 * put together here from how the program was installed.
 */
#include "maintenance/update_commands.hpp"

#include "base/spawn.hpp"
#include "maintenance/uninstall_commands.hpp"
#include "shell/data_reset.hpp"
#include "shell/environment.hpp"

namespace vexil::maintenance {

namespace {

constexpr std::string_view kBetaIdentifier = "app.thevexil.beta";

// The version the stable channel offers, or none; its failures are not reported.
std::optional<std::string> stable_version(const UpdaterService& service,
                                          const std::string& endpoint) {
    // An updater of its own, so that changing the endpoints leaves the one that found the main
    // release as it was.
    auto updater = service.make();
    if (!updater) return std::nullopt;
    updater->set_endpoints({endpoint});
    // None also means that the stable release is not newer than the running version: 1.3.0-beta.2
    // is told of a stable 1.3.0, but not of 1.2.9.
    auto found = updater->check();
    if (!found || !*found) return std::nullopt;
    return (*found)->version;
}

Json or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Next update_check(Invocation& inv, const UpdateChannels& channels) {
    auto pending = inv.state<PendingUpdate>("pending");
    const auto service = inv.app().state().find<UpdaterService>();
    if (!service)
        return Json{{"unsupported", true},
                    {"current", channels.current_version},
                    {"available", nullptr},
                    {"notes", nullptr},
                    {"stable", nullptr}};
    // Settings that make no updater fail the command here, before a job is queued.
    auto made = service->make();
    if (!made) return fail(made);
    // Shared because the job uses it now and the stored update keeps it for the later install.
    auto updater = std::make_shared<const Updater>(std::move(*made));
    const bool beta = inv.app().paths().identifier() == kBetaIdentifier;
    // channels is captured by reference: it belongs to the shared pointer in the registered
    // handler, so that handler has to outlast the job.
    return as_blocking_job([pending, updater, service, beta, &channels]() -> Reply {
        auto found = updater->check();
        // A failed check returns before the store below, so an update found earlier can still be
        // installed.
        if (!found) return error("Cannot check for updates: " + found.error());
        // The stable channel is asked only once the main check has its answer.
        const auto stable =
            beta ? stable_version(*service, channels.stable_endpoint) : std::nullopt;
        const std::optional<UpdateRelease>& release = *found;
        // Finding nothing empties the slot, so a release from an earlier check cannot be installed
        // after it.
        pending->store(release ? std::optional<FoundUpdate>(FoundUpdate{updater, *release})
                               : std::nullopt);
        return Json{{"unsupported", false},
                    {"current", channels.current_version},
                    {"available", release ? Json(release->version) : Json(nullptr)},
                    {"notes", release ? or_null(release->notes) : Json(nullptr)},
                    {"stable", or_null(stable)}};
    });
}

Next update_install(Invocation& inv) {
    auto pending = inv.state<PendingUpdate>("pending");
    return as_blocking_job(
        [pending, app = inv.call().app]() -> Reply {
            // Taken out before the download: when a later step fails, the slot stays empty and a
            // new check is needed.
            auto found = pending->take();
            if (!found) return error("No update to install; check again");
            std::uint64_t received = 0;
            auto package = found->updater->download(
                found->release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                    // The updater reports chunk lengths, the event carries the sum: two chunks of
                    // 16384 bytes send 16384, then 32768.
                    received += chunk;
                    app->emit_all("vexil://update-progress",
                                  Json{{"received", received},
                                       {"total", total ? Json(*total) : Json(nullptr)}});
                });
            if (!package) return error("Update failed: " + package.error());
            if (Status installed = found->updater->install(*package); !installed)
                return error("Update failed: " + installed.error());
            // The program starts again; the page that asked goes with this process.
            app->restart();
            return Json(nullptr);
        },
        "Update failed: ");
}

} // namespace

void PendingUpdate::store(std::optional<FoundUpdate> found) {
    AsyncMutex::Guard held = mutex_.lock_blocking();
    found_ = std::move(found);
}

std::optional<FoundUpdate> PendingUpdate::take() {
    AsyncMutex::Guard held = mutex_.lock_blocking();
    // The exchange leaves the slot empty; moving out of an optional alone would leave it holding a
    // moved-from value.
    return std::exchange(found_, std::nullopt);
}

// Leaves target, package_limit and file_ops at their defaults.
UpdaterEnvironment updater_environment(const std::string& product, const std::string& version) {
    UpdaterEnvironment env;
    env.current_version = version;
    env.arch = updater_arch();
    env.user_agent = product + "/" + version;
    env.search_path = search_path_from_environment();
    const shell::ProcessEnvironment process;
    env.temp_dir = shell::system_temp_dir(process);
    const Installation installation = package_kind();
    // Other kinds keep the default InstallKind::none. The AppImage's path is handed on because the
    // package is written beside it; a system package needs no path.
    if (installation.kind == PackageKind::app_image)
        env.install = {InstallKind::app_image, installation.target};
    else if (installation.kind == PackageKind::package)
        env.install = {InstallKind::system_package, {}};
    return env;
}

void register_update_commands(CommandTable& table, UpdateChannels channels) {
    auto shared = std::make_shared<const UpdateChannels>(std::move(channels));
    // The network work of both runs on a lane of its own: a slow server or a large package never
    // holds more than one thread of the blocking pool.
    auto updates = std::make_shared<SerialLane>();
    table.add("update_check", updates,
              [shared](Invocation& inv) { return update_check(inv, *shared); });
    table.add("update_install", updates, update_install);
}

} // namespace vexil::maintenance
