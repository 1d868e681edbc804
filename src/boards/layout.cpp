/*
 * Builds and checks the paths of the board store, from name rules up to whole folders. The probes
 * sit on one lstat check with three outcomes: absent, present with the right kind, or an error.
 * ensure_board_subdir adds creation to that probe, boards_root applies it under the data folder,
 * and board_dir goes one level further down. Lookups without create leave the disk untouched and
 * pass absence up as an empty optional, so callers must tell "none" from an error.
 */
#include "boards/layout.hpp"

#include "base/file_tree.hpp"
#include "base/random.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vexil::boards {

namespace {

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The parent of an absolute or relative folder path; "" stands for the current folder.
std::string parent_of(const std::string& path) {
    // "/a/b" gives "/a", "/a" gives "/" and "a" gives "". A trailing slash only drops the slash:
    // "/a/b/" gives "/a/b", so create_base_tree makes that folder first and then meets EEXIST for
    // the longer spelling.
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Result<bool> check_kind(const StoreIo& io, const std::string& path, bool want_dir,
                        const char* text) {
    // lstat describes a symbolic link itself, which is neither a folder nor a regular file, so a
    // link fails with the unexpected-path text even when its target has the wanted kind.
    struct ::stat st {};
    if (io.fs.lstat(path, &st) != 0) {
        const int e = errno;
        // Only ENOENT means absent. Other failures, such as a denied search permission, must stay
        // errors, or callers would take an unreadable store for an empty one.
        if (e == ENOENT) return false;
        return error(path_error_text(path, e));
    }
    if (want_dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) return true;
    return error(text + lossy_utf8(path));
}

// Creates dir and its missing ancestors (following symbolic links, as these folders lie
// outside the store), syncing the parent of every folder it creates so that the whole new
// chain survives a power loss. On failure, the folder concerned and its error number.
Status create_base_tree(const StoreIo& io, const std::string& dir) {
    struct ::stat st {};
    if (io.fs.stat(dir, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return error(path_error_text(dir, ENOTDIR));
    }
    const std::string parent = parent_of(dir);
    // The recursion ends at an existing folder, at "/" (its own parent) or at a single relative
    // name, whose parent is "".
    if (!parent.empty() && parent != dir) {
        if (Status s = create_base_tree(io, parent); !s) return s;
    }
    if (io.fs.mkdir(dir, 0777) != 0) {
        const int e = errno;
        // Another process may create the folder between the stat and the mkdir, so EEXIST is
        // accepted once a second stat confirms a folder. The text reports the mkdir error kept in
        // e, not that of the second stat. The parent is synced in this case too, since the other
        // creator may not have done so yet.
        if (e != EEXIST || io.fs.stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
            return error(path_error_text(dir, e));
    }
    return sync_dir_or_error(io, parent.empty() ? "." : parent);
}

} // namespace

std::string join_path(const std::string& parent, const std::string& name) {
    // Avoids a doubled slash after "/". An empty parent yields "/name", a path from the root,
    // unlike the "" of parent_of, which means the current folder.
    if (!parent.empty() && parent.back() == '/') return parent + name;
    return parent + "/" + name;
}

bool is_board_id(const std::string& id) {
    return !id.empty() && id.size() <= 80 && !has_non_token_char(id);
}

Status validate_board_id(const std::string& id) {
    if (!is_board_id(id)) return error("неверный id доски");
    return {};
}

Status validate_ticket(const std::string& ticket) {
    if (!is_canonical_uuid(ticket)) return error("неверный id транзакции доски");
    return {};
}

bool is_object_hash(const std::string& text) {
    // A SHA-256 is 32 bytes, hence 64 digits. Upper case is refused so that one hash has just one
    // file name.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!is_lower_hex(c)) return false;
    return true;
}

Status validate_object_hash(const std::string& text) {
    if (!is_object_hash(text)) return error("неверный SHA-256 объекта доски");
    return {};
}

std::string generation_dir_name(std::uint64_t generation, const std::string& ticket) {
    return "g-" + std::to_string(generation) + "-" + ticket;
}

bool is_generation_dir_name(const std::string& name) {
    if (!name.starts_with("g-")) return false;
    // For "g-12-" plus a UUID, i starts at 2, stops at 4 on the dash, and the UUID is read from 5.
    // An i still at 2 means no digits. The number's range and leading zeros are not checked here,
    // so this accepts more than the head's validation does.
    std::size_t i = 2;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9')
        ++i;
    if (i == 2 || i >= name.size() || name[i] != '-') return false;
    return is_canonical_uuid(std::string_view(name).substr(i + 1));
}

std::string path_error_text(const std::string& path, int errnum) {
    return lossy_utf8(path) + ": " + sys_error_text(errnum);
}

Result<bool> check_board_dir(const StoreIo& io, const std::string& path) {
    return check_kind(io, path, true, "неожиданный путь каталога доски: ");
}

Result<bool> check_board_file(const StoreIo& io, const std::string& path) {
    return check_kind(io, path, false, "неожиданный файл доски: ");
}

int sync_dir(const StoreIo& io, const std::string& path) {
    // The qualifier selects the base helper, whose name this function hides within the namespace;
    // the other wrappers below do the same.
    return vexil::sync_dir(path, io.fs);
}

Status sync_dir_or_error(const StoreIo& io, const std::string& path) {
    if (int e = sync_dir(io, path)) return error(path_error_text(path, e));
    return {};
}

Result<std::string> ensure_board_subdir(const StoreIo& io, const std::string& parent,
                                        const std::string& name) {
    const std::string p = join_path(parent, name);
    auto exists = check_board_dir(io, p);
    if (!exists) return fail(exists);
    if (*exists) return p;
    if (io.fs.mkdir(p, 0777) != 0) {
        const int e = errno;
        if (e != EEXIST) return error(path_error_text(p, e));
        // Someone else took the name after the first probe. Probing again turns a file or link
        // there into an error, and the sync below still runs because the new entry may not be
        // durable yet.
        auto again = check_board_dir(io, p);
        if (!again) return fail(again);
    }
    if (Status s = sync_dir_or_error(io, parent); !s) return fail(s);
    return p;
}

Result<std::optional<std::string>> boards_root(const StoreIo& io, const std::string& base,
                                               bool create) {
    if (create) {
        // The base may be reached through symbolic links, but "boards" and what lies below it may
        // not: from here on the lstat probes decide.
        if (Status s = create_base_tree(io, base); !s) return fail(s);
        auto root = ensure_board_subdir(io, base, kBoardsDirName);
        if (!root) return fail(root);
        return std::optional<std::string>(std::move(*root));
    }
    const std::string root = join_path(base, kBoardsDirName);
    auto exists = check_board_dir(io, root);
    if (!exists) return fail(exists);
    if (!*exists) return std::optional<std::string>();
    return std::optional<std::string>(root);
}

Result<std::optional<std::string>> board_dir(const StoreIo& io, const std::string& base,
                                             const std::string& id, bool create) {
    if (Status s = validate_board_id(id); !s) return fail(s);
    auto root = boards_root(io, base, create);
    // Passes on both the error and the empty optional; the latter arises only without create.
    if (!root || !*root) return root;
    if (create) {
        auto dir = ensure_board_subdir(io, **root, id);
        if (!dir) return fail(dir);
        return std::optional<std::string>(std::move(*dir));
    }
    const std::string dir = join_path(**root, id);
    auto exists = check_board_dir(io, dir);
    if (!exists) return fail(exists);
    if (!*exists) return std::optional<std::string>();
    return std::optional<std::string>(dir);
}

Result<bool> is_board_deleted(const StoreIo& io, const std::string& base, const std::string& id) {
    if (Status s = validate_board_id(id); !s) return fail(s);
    auto root = boards_root(io, base, false);
    if (!root) return fail(root);
    // Without a root there can be no tombstone, and asking must not create one.
    if (!*root) return false;
    return has_tombstone(io, **root, id);
}

Result<bool> has_tombstone(const StoreIo& io, const std::string& root, const std::string& id) {
    const std::string deleted = join_path(root, kDeletedDirName);
    auto has_deleted = check_board_dir(io, deleted);
    // Returns the probe's own result, which here is either its error or false. A tombstone is a
    // regular file named after the id; a folder or link in its place is an error, not a yes.
    if (!has_deleted || !*has_deleted) return has_deleted;
    return check_board_file(io, join_path(deleted, id));
}

int list_dir(const StoreIo& io, const std::string& path, std::vector<std::string>& names) {
    return vexil::list_dir(path, names, io.fs);
}

int remove_tree(const StoreIo& io, const std::string& path) {
    return vexil::remove_tree(path, io.fs);
}

int read_whole_file(const StoreIo& io, const std::string& path, std::vector<std::uint8_t>& out) {
    return vexil::read_whole_file(path, out, io.fs);
}

} // namespace vexil::boards
