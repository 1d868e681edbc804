/*
 * Takes an exclusive flock on the boards root and ties it to an object's lifetime.
 * open_locked_root finds or creates the root first, then returns its path together with the held
 * lock.
 */
#include "boards/storage_lock.hpp"

#include "boards/layout.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace vexil::boards {

Result<RootLock> RootLock::take(const StoreIo& io, const std::string& root) {
    const int fd = io.fs.open(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) return error(path_error_text(root, errno));
    if (io.fs.flock(fd, LOCK_EX) != 0) {
        // Saved before close, which may overwrite errno and hide why flock failed.
        const int e = errno;
        io.fs.close(fd);
        return error(path_error_text(root, e));
    }
    return RootLock(io, fd);
}

Result<std::optional<LockedRoot>> open_locked_root(const StoreIo& io, const std::string& base,
                                                   bool create) {
    auto root = boards_root(io, base, create);
    if (!root) return fail(root);
    if (!*root) return std::optional<LockedRoot>();
    auto lock = RootLock::take(io, **root);
    if (!lock) return fail(lock);
    return std::optional<LockedRoot>(LockedRoot{std::move(**root), std::move(*lock)});
}

// A moved-from lock carries -1 and closes nothing. The StoreIo given to take is kept by pointer
// and must outlive the lock.
RootLock::~RootLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) io_->fs.close(fd_);
}

} // namespace vexil::boards
