/*
 * Two page commands share one slot, PendingUpdate: the check fills it with a release and the
 * updater that found it, and the install empties it, downloads the package, installs it and
 * restarts the program. An install therefore needs a check that found something before it. Network
 * and package work runs as jobs on the runtime's blocking pool, while the coroutines only wait for
 * the answer. The updater's description of this process, with its version, folders and kind of
 * installation, is also put together here.
 */
#include "deskhost/update_commands.hpp"

#include "base/blocking_answer.hpp"
#include "base/spawn.hpp"
#include "deskhost/uninstall_commands.hpp"
#include "shell/data_reset.hpp"
#include "shell/environment.hpp"

namespace vexil::deskhost {

namespace {

constexpr std::string_view kBetaIdentifier = "app.thevexil.beta";

// The version the stable channel offers, or none; its failures are not reported.
std::optional<std::string> stable_version(const plugins::UpdaterService& service,
                                          const std::string& endpoint) {
    // A separate updater is made because its endpoints are replaced, which must not touch the one
    // that update_install will use later.
    auto updater = service.make();
    if (!updater) return std::nullopt;
    updater->set_endpoints({endpoint});
    auto found = updater->check();
    if (!found || !*found) return std::nullopt;
    return (*found)->version;
}

// Keeps absent text apart from empty text: nullopt becomes null, while "" stays an empty string.
Json or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// channels must outlive the suspended coroutine, since the job reads it by reference on another
// thread; the handler in register_update_commands owns it.
Task<Reply> update_check(Invocation& inv, const UpdateChannels& channels) {
    auto pending = inv.state<PendingUpdate>("pending");
    const auto service = inv.app().state().find<plugins::UpdaterService>();
    if (!service)
        co_return Json{{"unsupported", true},
                       {"current", channels.current_version},
                       {"available", nullptr},
                       {"notes", nullptr},
                       {"stable", nullptr}};
    auto made = service->make();
    if (!made) co_return reject(made.error());
    // Shared, because the updater outlives this command: it goes into the pending slot beside its
    // release, and update_install downloads through the same one.
    auto updater = std::make_shared<const plugins::Updater>(std::move(*made));
    const bool beta = inv.app().paths().identifier() == kBetaIdentifier;
    // The whole answer is made on the blocking pool, behind blocking_answer: the runtime's
    // coroutine frame then holds no type of this file. Jobs are named: GCC 12 destroys a lambda
    // temporary with captures twice when it stands inside a co_await expression.
    auto check = [pending, updater, service, beta, &channels]() -> Reply {
        auto found = updater->check();
        // A failed check returns before the store below, so a release found earlier stays ready to
        // install.
        if (!found) return reject("Cannot check for updates: " + found.error());
        // The stable channel is asked only once the main check has its answer.
        const auto stable =
            beta ? stable_version(*service, channels.stable_endpoint) : std::nullopt;
        const std::optional<plugins::UpdateRelease>& release = *found;
        // A check that finds nothing stores nullopt, which clears a release left by an earlier
        // check.
        pending->store(release ? std::optional<FoundUpdate>(FoundUpdate{updater, *release})
                               : std::nullopt);
        return Json{{"unsupported", false},
                    {"current", channels.current_version},
                    {"available", release ? Json(release->version) : Json(nullptr)},
                    {"notes", release ? or_null(release->notes) : Json(nullptr)},
                    {"stable", or_null(stable)}};
    };
    co_return co_await blocking_answer(inv.app().runtime(), std::move(check));
}

Task<Reply> update_install(Invocation& inv) {
    auto pending = inv.state<PendingUpdate>("pending");
    // The slot is emptied before the download starts, so a second install meanwhile is rejected,
    // and after a failed one the page has to check again.
    auto found = pending->take();
    if (!found) co_return reject("No update to install; check again");
    AppHandle& app = inv.app();
    auto install = [&app, found = std::move(*found)]() -> Status {
        std::uint64_t received = 0;
        auto package = found.updater->download(
            found.release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                // The callback gets the size of each chunk, but the page is sent the running sum:
                // chunks of 1000 and 500 bytes are reported as 1000, then 1500. total is null when
                // the size is not known.
                received += chunk;
                app.emit_all(
                    "vexil://update-progress",
                    Json{{"received", received}, {"total", total ? Json(*total) : Json(nullptr)}});
            });
        if (!package) return std::move(package).take_error();
        return found.updater->install(*package);
    };
    auto installed = co_await app.runtime().blocking(std::move(install));
    // Two layers can fail: the outer result belongs to the blocking call, the inner one is the
    // Status the job returned. The restart is reached only when both succeeded.
    if (!installed) co_return reject("Update failed: " + installed.error());
    if (!*installed) co_return reject("Update failed: " + installed->error());
    // The program starts again; the page that asked goes with this process.
    app.restart();
    co_return Json(nullptr);
}

} // namespace

void PendingUpdate::store(std::optional<FoundUpdate> found) {
    std::lock_guard lock(mutex_);
    found_ = std::move(found);
}

// The exchange leaves nullopt behind. Moving out of the optional alone would leave it engaged with
// a moved-from value, and a second take would return that.
std::optional<FoundUpdate> PendingUpdate::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(found_, std::nullopt);
}

plugins::UpdaterEnvironment updater_environment(const std::string& product,
                                                const std::string& version) {
    plugins::UpdaterEnvironment env;
    env.current_version = version;
    env.arch = plugins::updater_arch();
    env.user_agent = product + "/" + version;
    env.search_path = search_path_from_environment();
    const shell::ProcessEnvironment process;
    env.temp_dir = shell::system_temp_dir(process);
    // Only an app image carries a target path. For a kind other than the two below, env.install
    // keeps its default.
    const Installation installation = package_kind();
    if (installation.kind == PackageKind::app_image)
        env.install = {plugins::InstallKind::app_image, installation.target};
    else if (installation.kind == PackageKind::package)
        env.install = {plugins::InstallKind::system_package, {}};
    return env;
}

void register_update_commands(CommandTable& table, UpdateChannels channels) {
    // The handler's copy of the pointer keeps the channels alive for as long as the handler itself
    // exists, so update_check can take them by reference.
    auto shared = std::make_shared<const UpdateChannels>(std::move(channels));
    table.add_task("update_check",
                   [shared](Invocation& inv) { return update_check(inv, *shared); });
    table.add_task("update_install", update_install);
}

} // namespace vexil::deskhost
