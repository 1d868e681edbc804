/*
 * Claims a per-user lock file with flock and lets the outcome decide what happens to the data
 * folders. claim_primary_lock gives a held lock, an empty optional when it is held elsewhere, or
 * an error, and prepare_data_folders treats the three differently. The reset runs before the
 * migration.
 */
#include "shell/primary_lock.hpp"

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "shell/data_reset.hpp"
#include "shell/launch_links.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexil::shell {

PrimaryLock::~PrimaryLock() {
    // -1 marks an object that was moved from; its descriptor now belongs to the new object.
    if (fd_ >= 0) ::close(fd_);
}

Result<std::optional<PrimaryLock>> claim_primary_lock(std::string_view identifier,
                                                      const Environment& env) {
    const std::string name = "vexil-" + std::string(identifier);
    const auto runtime = launch_dir(env);
    const fs::path path =
        runtime ? *runtime / (name + ".lock")
                : system_temp_dir(env) / (name + "-" + std::to_string(::geteuid()) + ".lock");
    const auto failed = [&path] {
        return error(lossy_utf8(path.string()) + ": " + last_sys_error_text());
    };
    // An flock lock belongs to the open file, so without O_CLOEXEC a started program would inherit
    // the descriptor and could keep the lock held after this process ends.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close may overwrite errno, so the flock error is kept and put back for the text built by
        // failed.
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return std::optional<PrimaryLock>();
        errno = e;
        return failed();
    }
    return std::optional<PrimaryLock>(PrimaryLock(fd));
}

std::optional<PrimaryLock> prepare_data_folders(std::string_view identifier, const Environment& env,
                                                uid_t owner, std::ostream& err) {
    auto claim = claim_primary_lock(identifier, env);
    if (claim && !*claim) {
        remove_stale_reset_marker(identifier, env, owner);
        return std::nullopt;
    }
    if (!claim) err << "primary instance lock: " << claim.error() << "\n";
    reset_app_data(identifier, env, owner, err);
    migrate_legacy_dirs(identifier, env, err);
    return claim ? std::move(*claim) : std::nullopt;
}

} // namespace vexil::shell
