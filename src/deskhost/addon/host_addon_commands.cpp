/*
 * Registers two commands for the downloadable desk host: one reports its state, the other installs
 * it. An installation downloads the pinned archive to a temporary file beside the target folder,
 * hands it to the installer with its digest, deletes the file, and on success removes the other
 * versions. Both handlers keep a reference to the build description, which must therefore outlive
 * the command table.
 */
#include "deskhost/addon/host_addon_commands.hpp"

#include "base/file_tree.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "deskhost/addon/host_addon_download.hpp"
#include "deskhost/addon/host_addon_install.hpp"
#include "deskhost/desk_host_process.hpp"
#include "deskhost/host_addon_record.hpp"

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::deskhost {

// Clears everything beside addon_dir that is a folder or a symbolic link; regular files stay. It
// is best effort: failures are ignored, so a leftover version does not turn a finished
// installation into an error.
void remove_old_host_versions(const fs::path& addon_dir, FileOps& ops) {
    const fs::path parent = addon_dir.parent_path();
    const fs::path name = addon_dir.filename();
    if (parent.empty() || name.empty()) return;
    std::vector<std::string> names;
    (void)list_dir(parent.string(), names, ops);
    for (const std::string& entry : names) {
        if (entry == name) continue;
        const std::string path = (parent / entry).string();
        struct ::stat st {};
        // lstat does not follow links, so a link is removed itself and the folder it points to is
        // left alone.
        if (ops.lstat(path, &st) != 0) continue;
        if (S_ISLNK(st.st_mode))
            (void)ops.unlink(path);
        else if (S_ISDIR(st.st_mode))
            (void)remove_tree(path, ops);
    }
}

namespace {

Status install(const DeskHostBuild& build, AppHandle& app) {
    const auto pinned = read_pinned_host(build);
    if (!pinned) return error("This build of The Vexil has no downloadable desk host");
    // Makes a repeated installation succeed without a download, including one that waited while
    // another call did the work.
    if (verified_host_dir(build, app.paths())) return {};
    auto addon = host_addon_dir(app.paths(), pinned->sha256);
    if (!addon) return fail(addon);
    const fs::path host_dir = addon->parent_path();
    if (host_dir.empty()) return error("Invalid host folder");
    if (int e = create_directories(host_dir.string())) return error(sys_error_text(e));
    // The random name keeps this download from colliding with a file left by an interrupted one.
    const fs::path download = host_dir / (".download-" + new_uuid_v4());
    auto digest = download_host_archive(
        build.addon, build.addon.origin + "/updates/host/" + pinned->file, download, pinned->size,
        [&app](const Json& p) { app.emit_all(kProgressEvent, p); });
    // A failed download skips the installer and passes its error on; either way the temporary file
    // is unlinked afterwards.
    Status done = digest ? install_host_archive({download, pinned->file, pinned->sha256,
                                                 pinned->size, *addon, *digest})
                         : Status(fail(digest));
    ::unlink(download.c_str());
    // Old versions go only after the new one is in place, so a failed attempt leaves them
    // untouched.
    if (done) remove_old_host_versions(*addon);
    return done;
}

} // namespace

void register_host_addon_commands(CommandTable& table, const DeskHostBuild& build) {
    table.add("host_addon_status", Runs::window_lane, [&build](Invocation& inv) -> Next {
        return Work([&build, app = inv.call().app]() -> Reply {
            const auto pinned = read_pinned_host(build);
            Json out = Json::object();
            out["ready"] = resolve_desk_host_dir(build, app->paths()).ok();
            out["available"] = pinned.has_value();
            // Without a pinned host the size is 0, and "available" tells that case apart.
            out["size"] = pinned ? pinned->size : 0;
            return out;
        });
    });
    table.add("host_addon_install", std::make_shared<SerialLane>(),
              [&build](Invocation& inv) -> Next {
                  auto lock = inv.state<HostAddon>("lock");
                  // The whole installation is one job: it waits its turn, downloads, unpacks.
                  return as_blocking_job([&build, lock, app = inv.call().app]() -> Reply {
                      // Checked before taking the lock, so a build without a pinned host answers
                      // at once instead of waiting behind a running installation.
                      if (!read_pinned_host(build))
                          return error("This build of The Vexil has no downloadable desk host");
                      // The guard lives until install() has returned, so installations sharing
                      // this lock run one after another.
                      AsyncMutex::Guard turn = lock->mutex.lock_blocking();
                      return to_reply(install(build, *app));
                  });
              });
}

} // namespace vexil::deskhost
