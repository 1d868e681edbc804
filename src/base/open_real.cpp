/*
 * Opens paths through openat2 with link resolution switched off, so a link anywhere on the way
 * makes the open fail. Every open here ends in open_without_links, and errno tells why an fd is
 * invalid. open_real_dirs first tries the whole path, then walks down from the root, one folder
 * handle at a time.
 */
#include "base/open_real.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexil {

namespace {

// openat2(2) of path below the folder at, refusing a link in any component of path.
UniqueFd open_without_links(int at, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // The kernel refuses a mode for a call that creates nothing.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // O_NOFOLLOW would guard the final component alone; this covers those before it too.
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, at, path, &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(static_cast<int>(fd));
}

} // namespace

UniqueFd open_real(const std::filesystem::path& real, int flags, mode_t mode) {
    return open_without_links(AT_FDCWD, real.c_str(), flags, mode);
}

UniqueFd open_real_at(int dir_fd, const std::filesystem::path& path, int flags, mode_t mode) {
    return open_without_links(dir_fd, path.c_str(), flags, mode);
}

UniqueFd open_parent(const std::filesystem::path& real) {
    return open_real(real.parent_path(), O_PATH | O_DIRECTORY);
}

UniqueFd open_real_dirs(const std::filesystem::path& real, mode_t mode) {
    // Only ENOENT starts the walk; an ELOOP, for instance, goes straight back to the caller.
    if (UniqueFd whole = open_real(real, O_PATH | O_DIRECTORY); whole || errno != ENOENT)
        return whole;
    UniqueFd folder = open_real("/", O_PATH | O_DIRECTORY);
    for (const auto& part : real.relative_path()) {
        if (!folder) break;
        if (part.empty()) continue;
        // EEXIST is fine, as another process may have made the folder meanwhile; the open below
        // still refuses a file or a link of that name.
        if (::mkdirat(folder.get(), part.c_str(), mode) != 0 && errno != EEXIST) return UniqueFd();
        folder = open_without_links(folder.get(), part.c_str(), O_PATH | O_DIRECTORY, 0);
    }
    return folder;
}

} // namespace vexil
