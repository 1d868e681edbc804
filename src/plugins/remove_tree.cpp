/*
 * Deletes depth first, looking up each name in a folder that is already open rather than by its
 * full path. The first failure stops the walk and travels up through errno; what was removed
 * before it stays removed.
 */
#include "plugins/remove_tree.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "base/open_real.hpp"

namespace vexil::plugins {

namespace {

// Removes the entry name of the folder dir and, when it is a folder, what lies below it.
bool remove_at(int dir, const char* name) {
    if (::unlinkat(dir, name, 0) == 0) return true;
    // Linux answers EISDIR for a folder, so files and links are gone after the first call and only
    // folders are walked.
    if (errno != EISDIR) return false;
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        // fdopendir takes over the descriptor only on success; here it must still be closed.
        UniqueFd owned(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(entries);
        if (entry == nullptr) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!remove_at(::dirfd(entries), entry->d_name)) {
            ok = false;
            break;
        }
    }
    // closedir may overwrite errno, which the caller reads.
    const int failure = errno;
    ::closedir(entries);
    if (!ok) {
        errno = failure;
        return false;
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

} // namespace

bool remove_tree(const std::filesystem::path& real) {
    UniqueFd parent = open_parent(real);
    return parent && remove_at(parent.get(), real.filename().c_str());
}

} // namespace vexil::plugins
