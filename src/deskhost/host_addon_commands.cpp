/*
 * Answers whether the desk host's files are in place and installs them on request. An installation
 * downloads the archive beside the add-on folder, has it verified and moved into place, and only
 * then clears out other versions. Installations take turns on the shared lock, while the status
 * query reads the record and the folders without it.
 */
#include "deskhost/host_addon_commands.hpp"

#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "deskhost/desk_host_process.hpp"
#include "deskhost/host_addon_download.hpp"
#include "deskhost/host_addon_install.hpp"
#include "deskhost/host_addon_record.hpp"

#include <memory>

namespace vexil::deskhost {

void remove_old_host_versions(const fs::path& addon_dir) {
    const fs::path parent = addon_dir.parent_path();
    const fs::path name = addon_dir.filename();
    // A path ending in a slash has an empty file name, which would match no entry and so spare
    // nothing.
    if (parent.empty() || name.empty()) return;
    std::error_code ec;
    for (auto it = fs::directory_iterator(parent, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() == name) continue;
        std::error_code kind;
        // The entry itself is examined, not a link's target, so a link to a folder is removed as a
        // link and the target's contents stay.
        const fs::file_status st = it->symlink_status(kind);
        if (kind) continue;
        std::error_code ignored;
        if (fs::is_symlink(st))
            fs::remove(it->path(), ignored);
        else if (fs::is_directory(st))
            fs::remove_all(it->path(), ignored);
    }
}

namespace {

Status install(const DeskHostBuild& build, AppHandle& app) {
    const auto pinned = read_pinned_host(build);
    if (!pinned) return error("This build of The Vexil has no downloadable desk host");
    // An installation that waited behind a successful one ends here, without a second download.
    if (verified_host_dir(build, app.paths())) return {};
    auto addon = host_addon_dir(app.paths(), pinned->sha256);
    if (!addon) return std::move(addon).take_error();
    const fs::path host_dir = addon->parent_path();
    if (host_dir.empty()) return error("Invalid host folder");
    std::error_code ec;
    fs::create_directories(host_dir, ec);
    if (ec) return error(sys_error_text(ec.value()));
    // The random part keeps this name apart from any leftover of an earlier attempt. It is a plain
    // file, so remove_old_host_versions would not take it away; the removal below does.
    const fs::path download = host_dir / (".download-" + new_uuid_v4());
    Status done = download_host_archive(
        build.addon, build.addon.origin + "/updates/host/" + pinned->file, download, pinned->size,
        [&app](const Json& p) { app.emit_all(kProgressEvent, p); });
    if (done)
        done = install_host_archive({download, pinned->file, pinned->sha256, pinned->size, *addon});
    // Runs after success and failure alike; its own error does not change the answer.
    fs::remove(download, ec);
    // Only after success, so a failed installation leaves the older versions on disk.
    if (done) remove_old_host_versions(*addon);
    return done;
}

} // namespace

void register_host_addon_commands(CommandTable& table, const DeskHostBuild& build) {
    table.add("host_addon_status", Runs::window_lane, [&build](Invocation& inv) -> Next {
        return Work([&build, app = inv.call().app]() -> Reply {
            const auto pinned = read_pinned_host(build);
            Json out = Json::object();
            // Can be true while "available" is false: a build without a record may use its
            // packaged folder.
            out["ready"] = resolve_desk_host_dir(build, app->paths()).ok();
            out["available"] = pinned.has_value();
            out["size"] = pinned ? pinned->size : 0;
            return out;
        });
    });
    table.add("host_addon_install", std::make_shared<SerialLane>(),
              [&build](Invocation& inv) -> Next {
                  auto lock = inv.state<HostAddon>("lock");
                  // The whole installation is one job: it waits its turn, downloads, unpacks.
                  return as_blocking_job([&build, lock, app = inv.call().app]() -> Reply {
                      // Asked before taking a turn, so a build without an add-on is refused at
                      // once instead of waiting for the lock.
                      if (!read_pinned_host(build))
                          return reject("This build of The Vexil has no downloadable desk host");
                      // Held until the reply is built, so the check for a verified folder and the
                      // installation after it form one step.
                      AsyncMutex::Guard turn = lock->mutex.lock_blocking();
                      return to_reply(install(build, *app));
                  });
              });
}

} // namespace vexil::deskhost
