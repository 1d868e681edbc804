#include "plugins/fs_commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/open_real.hpp"
#include "base/sys_error.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/base_dirs.hpp"

namespace vexil::plugins {

void add_fs_commands(CommandTable& t, SharedFsScope scope, StartWatch start_watch) {
    add_fs_read_commands(t, scope);
    add_fs_write_commands(t, scope);
    add_fs_watch_commands(t, std::move(scope), std::move(start_watch));
}

std::string fs_command_name(std::string_view command) {
    return plugin_command_name("fs", command);
}

AskedPath asked_path(const Invocation& inv, std::string_view key) {
    auto path = path_with_base(inv, key);
    if (!path) throw CommandError(path.error());
    return {inv.string(key), std::move(*path)};
}

Result<fs::path> admitted(const FsScope& scope, const AskedPath& asked, FinalLink final_link) {
    return scope.admit(asked.joined.string(), final_link);
}

std::string path_error(std::string_view path) {
    return std::string(path) + ": " + last_sys_error_text();
}

Result<UniqueFd> open_regular(const fs::path& real, int flags, mode_t mode,
                              std::string_view shown) {
    const std::string not_regular = std::string(shown) + ": not a regular file";
    // Without O_NONBLOCK, opening a FIFO waits for its other end.
    UniqueFd fd(open_real(real, flags | O_NONBLOCK, mode));
    // A FIFO without a reader, a socket or a device without its driver refuses a writer so.
    if (!fd && errno == ENXIO) return error(not_regular);
    if (!fd) return error(path_error(shown));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return error(path_error(shown));
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return error(path_error(shown));
    }
    if (!S_ISREG(st.st_mode)) return error(not_regular);
    // A regular file never waits; without the flag a write is not cut short.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return error(path_error(shown));
    return fd;
}

} // namespace vexil::plugins
