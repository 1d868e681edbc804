/*
 * Walks a folder tree depth first, showing each entry to the visitor before descending into it.
 * Every level opens its children relative to its own descriptor; the path is only built up for the
 * visitor.
 */
#include "plugins/folder_walk.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/unique_fd.hpp"

namespace vexil::plugins {

WalkEnd walk_below(int dir, const std::filesystem::path& path, const Visit& visit) {
    // A descriptor of its own for the listing, which the stream then owns.
    UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = listing ? ::fdopendir(listing.get()) : nullptr;
    if (entries == nullptr) return WalkEnd::failed;
    // The stream owns the descriptor now, and closedir closes it; keeping it here would close it
    // twice.
    listing.release();
    WalkEnd end = WalkEnd::done;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            if (errno != 0) end = WalkEnd::failed;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(entries), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::filesystem::path entry_path = path / name;
        const Walk step = visit(entry_path, st);
        if (step == Walk::stop) {
            end = WalkEnd::stopped;
            break;
        }
        if (step == Walk::skip || !S_ISDIR(st.st_mode)) continue;
        // A folder swapped for a symbolic link since fstatat fails to open, which ends the walk as
        // failed.
        const UniqueFd below(
            ::openat(::dirfd(entries), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        end = below ? walk_below(below.get(), entry_path, visit) : WalkEnd::failed;
        if (end != WalkEnd::done) break;
    }
    // closedir may overwrite errno.
    const int failure = errno;
    ::closedir(entries);
    errno = failure;
    return end;
}

} // namespace vexil::plugins
