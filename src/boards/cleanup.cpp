/*
 * Deletes board data in an order that lets an interrupted run be finished later. A delete first
 * records a tombstone, then renames the board folder to a trash name and only then removes its
 * contents; what stays behind is picked up by the purge, which runs at the next delete and in the
 * sweep. The sweep goes on to collect garbage board by board, keeping what the board's head refers
 * to. The locked jobs take the handle's lock first and the root lock second, and hold both until
 * they return.
 */
#include "boards/cleanup.hpp"

#include "base/atomic_file.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "boards/layout.hpp"
#include "boards/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace vexil::boards {

namespace {

// Valid text passes through the repair unchanged, so equality means the name was valid UTF-8.
bool is_utf8(const std::string& name) {
    return lossy_utf8(name) == name;
}

// A failed probe counts as no, so an entry that cannot be checked is left alone.
bool is_real_dir(const StoreIo& io, const std::string& path) {
    auto r = check_board_dir(io, path);
    return r && *r;
}

// Strictly more than the age limit from the modification time to now; a time in the future
// is young.
bool is_stale(const timespec& mtime, const timespec& now) {
    // With the limit of 3600 seconds, an age of exactly 3600 s is kept and one nanosecond more is
    // stale.
    const long long limit_ns = kTicketMaxAgeSeconds * 1000000000ll;
    const long long age_ns = (static_cast<long long>(now.tv_sec) - mtime.tv_sec) * 1000000000ll +
                             (static_cast<long long>(now.tv_nsec) - mtime.tv_nsec);
    return age_ns > limit_ns;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Removes parent/name, a folder with everything in it or a regular file as is_dir says, and
// syncs parent so that the removal is durable. A parent or entry that is not there leaves
// nothing to do; one of another kind fails with the probe's text.
Status remove_entry_and_sync(const StoreIo& io, const std::string& parent, const std::string& name,
                             bool is_dir) {
    auto has_parent = check_board_dir(io, parent);
    if (!has_parent) return fail(has_parent);
    if (!*has_parent) return {};
    const std::string entry = join_path(parent, name);
    auto has_entry = is_dir ? check_board_dir(io, entry) : check_board_file(io, entry);
    if (!has_entry) return fail(has_entry);
    if (!*has_entry) return {};
    // Both branches give an error number, 0 for success; errno is read at once, before another
    // call can change it.
    const int e = is_dir ? remove_tree(io, entry) : io.fs.unlink(entry) == 0 ? 0 : errno;
    if (e != 0) return error(path_error_text(entry, e));
    return sync_dir_or_error(io, parent);
}

} // namespace

void collect_board_garbage(const StoreIo& io, const std::string& board, const Head& head,
                           int board_fd) {
    // Both generations named by the head are kept. An asset used by either one must survive, so
    // the hash lists are joined before anything is removed.
    std::vector<std::string> kept_dirs{head.current.directory};
    std::vector<std::string> kept_assets = head.current.asset_hashes;
    if (head.previous) {
        kept_dirs.push_back(head.previous->directory);
        kept_assets.insert(kept_assets.end(), head.previous->asset_hashes.begin(),
                           head.previous->asset_hashes.end());
    }

    std::vector<std::string> names;
    if (list_dir(io, board, names) == 0) {
        for (const std::string& name : names) {
            if (!is_generation_dir_name(name) || contains(kept_dirs, name)) continue;
            const std::string path = join_path(board, name);
            if (is_real_dir(io, path)) remove_tree(io, path);
        }
    }

    const std::string store = join_path(board, kAssetsDirName);
    names.clear();
    if (is_real_dir(io, store) && list_dir(io, store, names) == 0) {
        for (const std::string& name : names) {
            if (!is_object_hash(name) || contains(kept_assets, name)) continue;
            const std::string path = join_path(store, name);
            auto is_file = check_board_file(io, path);
            if (is_file && *is_file) io.fs.unlink(path);
        }
    }

    const std::string staging = join_path(board, kStagingDirName);
    names.clear();
    if (is_real_dir(io, staging) && list_dir(io, staging, names) == 0) {
        const timespec now = io.now();
        for (const std::string& name : names) {
            const std::string path = join_path(staging, name);
            struct ::stat st {};
            // A nanosecond part outside 0 to 999999999 would make the age unreliable, so such an
            // entry is spared, as is one that cannot be examined.
            if (io.fs.lstat(path, &st) != 0 || st.st_mtim.tv_nsec < 0 ||
                st.st_mtim.tv_nsec >= 1000000000)
                continue;
            if (!is_stale(st.st_mtim, now) || !is_canonical_uuid(name)) continue;
            if (is_real_dir(io, path)) remove_tree(io, path);
        }
    }

    // One sync at the end covers the generation folders removed above; its result is ignored
    // because collection reports nothing.
    if (board_fd >= 0)
        io.fs.fsync(board_fd);
    else
        sync_dir(io, board);
}

void purge_board_trash(const StoreIo& io, const std::string& root) {
    std::vector<std::string> names;
    if (list_dir(io, root, names) != 0) return;
    for (const std::string& name : names) {
        if (!name.starts_with(kTrashPrefix) || !is_utf8(name)) continue;
        // sizeof counts the closing zero byte, hence the minus one: all that follows the prefix
        // must be a canonical UUID.
        if (!is_canonical_uuid(std::string_view(name).substr(sizeof(kTrashPrefix) - 1))) continue;
        const std::string path = join_path(root, name);
        if (is_real_dir(io, path)) remove_tree(io, path);
    }
}

Status delete_board(const BoardLockHandle& lock, const StoreIo& io, const std::string& base,
                    const std::string& id) {
    auto guard = lock->lock();
    if (guard.poisoned()) return error(kBrokenLockText);
    if (Status s = validate_board_id(id); !s) return s;
    auto locked = open_locked_root(io, base, true);
    if (!locked) return fail(locked);
    const std::string& root = (*locked)->path;

    purge_board_trash(io, root);
    const std::string board = join_path(root, id);
    // Only recorded here: a board that is not there still gets its tombstone below before the job
    // reports success.
    auto exists = check_board_dir(io, board);
    if (!exists) return fail(exists);

    auto deleted = ensure_board_subdir(io, root, kDeletedDirName);
    if (!deleted) return fail(deleted);
    const std::string tombstone = join_path(*deleted, id);
    auto has_tombstone = check_board_file(io, tombstone);
    if (!has_tombstone) return fail(has_tombstone);
    const bool created = !*has_tombstone;
    if (created) {
        // The tombstone must be durable before the board moves. If the process stops in between, a
        // repeated delete finds it, skips this step and goes on to the rename.
        if (Status s = write_file_atomic(tombstone, {}, io.fs); !s)
            return error(lossy_utf8(tombstone) + ": " + s.error());
        if (Status s = sync_dir_or_error(io, *deleted); !s) return s;
    }
    if (!*exists) return {};

    const std::string trash = join_path(root, kTrashPrefix + new_uuid_v4());
    if (io.fs.rename(board, trash) != 0) {
        // Saved before the rollback calls can overwrite errno. Only a tombstone made by this call
        // is withdrawn; one from an earlier delete stays.
        const int e = errno;
        if (created) {
            io.fs.unlink(tombstone);
            sync_dir(io, *deleted);
        }
        return error(path_error_text(board, e));
    }
    if (Status s = sync_dir_or_error(io, root); !s) return s;
    // From here the delete counts as done: the board has durably lost its name, so a failed
    // removal is not reported and a later purge tries again.
    if (remove_tree(io, trash) == 0) sync_dir(io, root);
    return {};
}

Status clear_board_tombstone(const BoardLockHandle& lock, const StoreIo& io,
                             const std::string& base, const std::string& id) {
    auto guard = lock->lock();
    if (guard.poisoned()) return error(kBrokenLockText);
    if (Status s = validate_board_id(id); !s) return s;
    auto locked = open_locked_root(io, base, false);
    if (!locked) return fail(locked);
    if (!*locked) return {};

    return remove_entry_and_sync(io, join_path((*locked)->path, kDeletedDirName), id, false);
}

Status discard_ticket(const BoardLockHandle& lock, const StoreIo& io, const std::string& base,
                      const std::string& id, const std::string& ticket) {
    auto guard = lock->lock();
    if (guard.poisoned()) return error(kBrokenLockText);
    // The ticket is checked before the id, so when both are malformed the caller gets the ticket's
    // text.
    if (Status s = validate_ticket(ticket); !s) return s;
    if (Status s = validate_board_id(id); !s) return s;
    auto locked = open_locked_root(io, base, false);
    if (!locked) return fail(locked);
    if (!*locked) return {};

    auto board = board_dir(io, base, id, false);
    if (!board) return fail(board);
    if (!*board) return {};
    return remove_entry_and_sync(io, join_path(**board, kStagingDirName), ticket, true);
}

void sweep_board_storage(const BoardLockHandle& lock, const StoreIo& io, const std::string& base) {
    auto guard = lock->lock();
    if (guard.poisoned()) return;
    auto locked = open_locked_root(io, base, false);
    if (!locked || !*locked) return;
    const std::string& root = (*locked)->path;
    purge_board_trash(io, root);
    auto ids = list_boards(io, base);
    if (!ids) return;
    for (const std::string& id : *ids) {
        const std::string board = join_path(root, id);
        auto head = read_board_head(io, board);
        // Without a readable head nothing tells which items are in use, so the board is skipped
        // rather than collected.
        if (head && *head) collect_board_garbage(io, board, **head);
    }
}

} // namespace vexil::boards
