/*
 * Works on folders and files through the FileOps passed in and keeps no state between calls. A
 * failing step ends the work at once and nothing is rolled back: folders already made stay,
 * entries already removed are gone. Functions that hold a descriptor save the error number before
 * closing it, since close may overwrite errno, and store it back afterwards.
 */
#include "base/file_tree.hpp"

#include "base/path_parts.hpp"

#include <cerrno>
#include <fcntl.h>

namespace vexil {

namespace {

template <class Out> int read_whole(const std::string& path, Out& out, FileOps& ops) {
    const int fd = ops.open(path, O_RDONLY, 0);
    if (fd < 0) return errno;
    // Cleared only once the file is open, so a failed open leaves the caller's content as it was.
    out.clear();
    const int e = read_to_end(fd, out, ops);
    ops.close(fd);
    return errno = e;
}

} // namespace

int create_directories(const std::string& dir, FileOps& ops) {
    struct ::stat st {};
    if (ops.stat(dir, &st) == 0) return errno = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const PathParts parts = split_path(dir);
    if (parts.has_parent && !parts.parent.empty()) {
        if (int e = create_directories(parts.parent, ops)) return e;
    }
    if (ops.mkdir(dir, 0777) == 0) return 0;
    const int e = errno;
    // Someone else may have made the folder between the stat above and this mkdir; that still
    // counts as success, but a file of that name does not.
    if (e == EEXIST && ops.stat(dir, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return errno = e;
}

int list_dir(const std::string& path, std::vector<std::string>& names, FileOps& ops) {
    const int fd = ops.open(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno;
    int e = 0;
    for (;;) {
        const int n = ops.read_dir(fd, names);
        if (n < 0) e = errno;
        if (n <= 0) break;
    }
    ops.close(fd);
    return errno = e;
}

int sync_dir(const std::string& path, FileOps& ops) {
    const int fd = ops.open(path, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return errno;
    int e = 0;
    if (ops.fsync(fd) != 0) e = errno;
    // A close error is reported only when fsync succeeded, so the first failure wins.
    if (ops.close(fd) != 0 && e == 0) e = errno;
    return errno = e;
}

int remove_tree(const std::string& path, FileOps& ops) {
    std::vector<std::string> names;
    // The listing is complete and its descriptor closed before anything is unlinked, so nested
    // calls hold no folder open.
    if (int e = list_dir(path, names, ops)) return e;
    for (const std::string& name : names) {
        // Most entries are files: unlink tells a folder apart by refusing it (EISDIR), which
        // spares an lstat per file. A symbolic link is unlinked itself.
        const std::string entry = join_path(path, name);
        if (ops.unlink(entry) == 0) continue;
        if (errno != EISDIR) return errno;
        if (int e = remove_tree(entry, ops)) return e;
    }
    // Comes last because rmdir takes only an empty folder.
    return ops.rmdir(path) == 0 ? 0 : errno;
}

int remove_all(const std::string& path, FileOps& ops) {
    if (ops.unlink(path) == 0) return 0;
    if (errno != EISDIR) return errno;
    return remove_tree(path, ops);
}

int read_whole_file(const std::string& path, std::string& out, FileOps& ops) {
    return read_whole(path, out, ops);
}

int read_whole_file(const std::string& path, std::vector<std::uint8_t>& out, FileOps& ops) {
    return read_whole(path, out, ops);
}

} // namespace vexil
