/*
 * Goes through the raw openat2 system call because plain open can refuse a link only in the last
 * component.
 */
#include "plugins/open_real.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vexil::plugins {

UniqueFd open_real(const std::filesystem::path& real, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // The kernel refuses a mode for a call that creates nothing.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    // A signal can interrupt a blocking open, so EINTR retries.
    do {
        fd = ::syscall(SYS_openat2, AT_FDCWD, real.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(static_cast<int>(fd));
}

UniqueFd open_parent(const std::filesystem::path& real) {
    // O_PATH only locates the folder, so no read permission on it is needed.
    return open_real(real.parent_path(), O_PATH | O_DIRECTORY);
}

} // namespace vexil::plugins
