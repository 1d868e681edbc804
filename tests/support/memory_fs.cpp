/*
 * Keeps a tree of nodes that each hold two states: the live one that calls read and change, and
 * the durable one that only syncs bring up to date. A change of a name edits the live entries at
 * once and joins pending_; a folder's fsync, syncfs or crash_copy later applies it to durable
 * entries, the last on a copy. Operations such as open, write and rename start with tick(), so a
 * crash at a call comes before that call has touched the tree. The sweep at the end reruns a
 * workload on fresh copies, crashing one change later each time.
 */
#include "support/memory_fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace vexil::testing {

MemoryFs::MemoryFs() : root_(make(true, 0755)) {}

void MemoryFs::tick(bool change) {
    // After the power is gone nothing reaches the disk any more (calls during unwinding).
    if (crashed_) throw PowerLoss();
    // Stands after the crashed_ test, so that uncounted reads still throw once the power is gone.
    if (changes_only_ && !change) return;
    ++calls_;
    // The count is raised first, so the first call is number 1 and a crash_at_ of 0 never matches.
    if (calls_ == crash_at_) {
        crashed_ = true;
        throw PowerLoss();
    }
}

MemoryFs::NodePtr MemoryFs::make(bool dir, mode_t mode) {
    auto n = std::make_shared<Node>();
    n->dir = dir;
    n->mode = mode;
    n->mtime = now_;
    n->ino = next_ino_++;
    return n;
}

void MemoryFs::record(Node* from_dir, std::string from_name, Node* to_dir, std::string to_name,
                      NodePtr node) {
    // Appending keeps pending_ in order of age, which both the replay and the bits of crash_copy's
    // argument rely on.
    pending_.push_back({from_dir ? from_dir->shared_from_this() : nullptr, std::move(from_name),
                        to_dir ? to_dir->shared_from_this() : nullptr, std::move(to_name),
                        std::move(node)});
}

template <typename EntriesOf> void MemoryFs::apply(const NameChange& c, EntriesOf&& entries_of) {
    if (c.from_dir) {
        EntryMap& from = entries_of(*c.from_dir);
        auto it = from.find(c.from_name);
        // When only some changes are applied, the name may hold another node than the one that
        // left it. Say x is durable as node 1, and pending are its removal, a new x as node 2 and
        // the removal of that: with the last alone applied, node 1 must stay.
        if (it != from.end() && it->second == c.node) from.erase(it);
    }
    if (c.to_dir) entries_of(*c.to_dir)[c.to_name] = c.node;
}

MemoryFs::Node* MemoryFs::parent_of(const std::string& path, std::string& name) {
    if (path.empty() || path[0] != '/') {
        errno = ENOENT;
        return nullptr;
    }
    Node* dir = root_.get();
    std::size_t pos = 1;
    for (;;) {
        const std::size_t slash = path.find('/', pos);
        const std::string part =
            path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        // The last component is not looked up, since callers may be about to create it. One slash
        // at the end is ignored: "/a/b/" gives the folder a and the name "b", as "/a/b" does.
        if (slash == std::string::npos || slash + 1 == path.size()) {
            name = part;
            return dir;
        }
        // A doubled slash gives an empty part, which is skipped, so "/a//b" means "/a/b".
        if (!part.empty()) {
            auto it = dir->entries.find(part);
            if (it == dir->entries.end()) {
                errno = ENOENT;
                return nullptr;
            }
            if (!it->second->dir) {
                errno = ENOTDIR;
                return nullptr;
            }
            dir = it->second.get();
        }
        pos = slash + 1;
    }
}

MemoryFs::NodePtr MemoryFs::find(const std::string& path) {
    // The root has no entry in a parent folder, so the lookup below could not find it.
    if (path == "/") return root_;
    std::string name;
    Node* dir = parent_of(path, name);
    if (dir == nullptr) return nullptr;
    auto it = dir->entries.find(name);
    if (it == dir->entries.end()) {
        errno = ENOENT;
        return nullptr;
    }
    return it->second;
}

int MemoryFs::fill(const NodePtr& n, struct ::stat* out) const {
    std::memset(out, 0, sizeof *out);
    out->st_mode = (n->dir ? S_IFDIR : S_IFREG) | n->mode;
    out->st_size = static_cast<off_t>(n->data.size());
    out->st_ino = n->ino;
    out->st_mtim = n->mtime;
    out->st_nlink = 1;
    return 0;
}

int MemoryFs::open(const std::string& path, int flags, mode_t mode) {
    std::lock_guard lock(mutex_);
    // Judged by the flags alone: an open with O_CREAT counts as a change even when the file is
    // already there.
    tick((flags & (O_CREAT | O_TRUNC)) != 0);
    std::string name;
    Node* dir = parent_of(path, name);
    if (dir == nullptr && path != "/") return -1;
    NodePtr node = path == "/" ? root_ : nullptr;
    if (!node) {
        auto it = dir->entries.find(name);
        if (it != dir->entries.end()) node = it->second;
    }
    if (node && (flags & O_CREAT) && (flags & O_EXCL)) return errno = EEXIST, -1;
    if (!node) {
        if (!(flags & O_CREAT)) return errno = ENOENT, -1;
        node = make(false, mode & 0777);
        dir->entries[name] = node;
        touch_node(*dir);
        // The name waits for a sync of the folder and the data for one of the file. A crash copy
        // in which only the name arrived shows the file empty.
        record(nullptr, "", dir, name, node);
    }
    if ((flags & O_DIRECTORY) && !node->dir) return errno = ENOTDIR, -1;
    if (node->dir && (flags & O_ACCMODE) != O_RDONLY) return errno = EISDIR, -1;
    // Only the live data goes; until the next sync of the file a crash brings the old contents
    // back.
    if ((flags & O_TRUNC) && !node->dir) node->data.clear();
    // Numbers are not handed out again, so a descriptor used after its close gives EBADF instead
    // of reaching another file.
    const int fd = next_fd_++;
    fds_[fd] = Open{node};
    return fd;
}

ssize_t MemoryFs::write(int fd, const void* buf, std::size_t len) {
    std::lock_guard lock(mutex_);
    tick();
    auto it = fds_.find(fd);
    if (it == fds_.end()) return errno = EBADF, -1;
    Open& o = it->second;
    std::string& data = o.node->data;
    // Another descriptor may have truncated the file since. With the offset at 5 and no data left,
    // writing 3 bytes makes 8, the first five of them zero.
    if (data.size() < o.offset + len) data.resize(o.offset + len);
    std::memcpy(data.data() + o.offset, buf, len);
    o.offset += len;
    touch_node(*o.node);
    return static_cast<ssize_t>(len);
}

ssize_t MemoryFs::read(int fd, void* buf, std::size_t len) {
    std::lock_guard lock(mutex_);
    tick(false);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return errno = EBADF, -1;
    Open& o = it->second;
    if (o.node->dir) return errno = EISDIR, -1;
    const std::string& data = o.node->data;
    // The test comes before the subtraction, which is unsigned: offset 5 in 3 bytes of data would
    // otherwise wrap to a huge length. At or past the end the read gives 0.
    const std::size_t n = o.offset >= data.size() ? 0 : std::min(len, data.size() - o.offset);
    std::memcpy(buf, data.data() + o.offset, n);
    o.offset += n;
    return static_cast<ssize_t>(n);
}

int MemoryFs::fsync(int fd) {
    std::lock_guard lock(mutex_);
    tick();
    auto it = fds_.find(fd);
    if (it == fds_.end()) return errno = EBADF, -1;
    Node& n = *it->second.node;
    if (!n.dir) {
        // Makes the contents durable but not the file's name, which needs a sync of its folder.
        n.durable_data = n.data;
        return 0;
    }
    // The changes of this folder's names commit, both sides of a rename, and with each the
    // earlier changes of the names it touches, as a journal commits them in order.
    std::set<std::pair<const Node*, std::string>> names;
    std::vector<bool> commit(pending_.size());
    // Goes from the newest change to the oldest, so that a committed change can pull in earlier
    // ones through names. With "create /a/x" and then "rename /a/x to /b/y" pending, a sync of /b
    // commits the rename, which adds /a/x to names, and then the creation; a creation of /a/z
    // stays pending.
    for (std::size_t i = pending_.size(); i-- > 0;) {
        const NameChange& c = pending_[i];
        const std::pair<const Node*, std::string> from{c.from_dir.get(), c.from_name};
        const std::pair<const Node*, std::string> to{c.to_dir.get(), c.to_name};
        const bool here = from.first == &n || to.first == &n;
        if (!here && !(c.from_dir && names.count(from)) && !(c.to_dir && names.count(to))) continue;
        commit[i] = true;
        if (c.from_dir) names.insert(from);
        if (c.to_dir) names.insert(to);
    }
    std::vector<NameChange> still;
    // Committed changes are applied oldest first, so the latest one of a name wins, and those left
    // keep their order.
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (commit[i])
            apply(pending_[i], [](Node& d) -> EntryMap& { return d.durable_entries; });
        else
            still.push_back(std::move(pending_[i]));
    }
    pending_ = std::move(still);
    return 0;
}

void MemoryFs::fsync_all(std::span<const int> fds, std::span<int> errors) {
    std::lock_guard lock(mutex_);
    batch_sizes_.push_back(fds.size());
    // The batch was counted just above, so the first is number 1 and a crash_batch_ of 0 never
    // matches.
    const bool crash_here = batch_sizes_.size() == crash_batch_;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        // With batch_done_ 5 (binary 101) and three descriptors, the first and third are synced,
        // the second is skipped, and the power goes after the loop.
        if (crash_here && !((batch_done_ >> i) & 1u)) continue;
        // The number that tick() is about to give the fsync on the next line.
        batched_calls_.push_back(calls_ + 1);
        errors[i] = fsync(fds[i]) == 0 ? 0 : errno;
    }
    if (crash_here) {
        crashed_ = true;
        throw PowerLoss();
    }
}

int MemoryFs::sync_file_range(int fd, unsigned int) {
    std::lock_guard lock(mutex_);
    tick(false);
    return fds_.count(fd) ? 0 : (errno = EBADF, -1);
}

int MemoryFs::syncfs(int fd) {
    std::lock_guard lock(mutex_);
    tick();
    if (!fds_.count(fd)) return errno = EBADF, -1;
    sync_all();
    return 0;
}

void MemoryFs::sync_all() {
    std::lock_guard lock(mutex_);
    // Names come first, oldest change first, which brings the durable entries level with the live
    // ones; the walk from the root then needs only the live tree to reach every file that has a
    // name.
    for (const NameChange& change : pending_)
        apply(change, [](Node& d) -> EntryMap& { return d.durable_entries; });
    pending_.clear();
    std::function<void(Node&)> flush = [&](Node& n) {
        n.durable_data = n.data;
        for (const auto& [name, child] : n.entries)
            flush(*child);
    };
    flush(*root_);
}

int MemoryFs::close(int fd) {
    std::lock_guard lock(mutex_);
    // Destructors close descriptors, so close never throws: a crash due here moves to the
    // next call, and after the crash close does nothing.
    if (crashed_) return 0;
    if (!changes_only_) {
        ++calls_;
        // If the crash is due at call 7 and this close is call 7, it moves to 8. With only changes
        // counted, a close takes no number and there is nothing to move.
        if (calls_ == crash_at_) ++crash_at_;
    }
    return fds_.erase(fd) ? 0 : (errno = EBADF, -1);
}

int MemoryFs::stat(const std::string& path, struct ::stat* out) {
    std::lock_guard lock(mutex_);
    tick(false);
    NodePtr n = find(path);
    return n ? fill(n, out) : -1;
}

int MemoryFs::lstat(const std::string& path, struct ::stat* out) {
    return stat(path, out);
}

int MemoryFs::mkdir(const std::string& path, mode_t mode) {
    std::lock_guard lock(mutex_);
    tick();
    std::string name;
    Node* dir = parent_of(path, name);
    if (dir == nullptr) return -1;
    if (dir->entries.count(name)) return errno = EEXIST, -1;
    NodePtr node = make(true, mode & 0777);
    dir->entries[name] = node;
    touch_node(*dir);
    record(nullptr, "", dir, name, std::move(node));
    return 0;
}

int MemoryFs::chmod(const std::string& path, mode_t mode) {
    std::lock_guard lock(mutex_);
    tick();
    NodePtr n = find(path);
    if (!n) return -1;
    // The mode is not among the pending changes: crash_copy takes it as it stands, synced or not.
    n->mode = mode & 07777;
    return 0;
}

int MemoryFs::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    tick();
    std::string from_name, to_name;
    Node* from_dir = parent_of(from, from_name);
    if (from_dir == nullptr) return -1;
    Node* to_dir = parent_of(to, to_name);
    if (to_dir == nullptr) return -1;
    auto src = from_dir->entries.find(from_name);
    if (src == from_dir->entries.end()) return errno = ENOENT, -1;
    NodePtr node = src->second;
    auto dst = to_dir->entries.find(to_name);
    if (dst != to_dir->entries.end()) {
        // Both paths lead to the same node, so nothing changes and nothing is recorded.
        if (dst->second == node) return 0;
        if (dst->second->dir && !node->dir) return errno = EISDIR, -1;
        if (!dst->second->dir && node->dir) return errno = ENOTDIR, -1;
        if (dst->second->dir && !dst->second->entries.empty()) return errno = ENOTEMPTY, -1;
    }
    from_dir->entries.erase(from_name);
    to_dir->entries[to_name] = node;
    touch_node(*from_dir);
    touch_node(*to_dir);
    // One record holds both sides, so no crash copy can take the new name without also dropping
    // the old one where it still leads to this node.
    record(from_dir, from_name, to_dir, to_name, std::move(node));
    return 0;
}

int MemoryFs::unlink(const std::string& path) {
    return remove_entry(path, false);
}

int MemoryFs::rmdir(const std::string& path) {
    return remove_entry(path, true);
}

int MemoryFs::remove_entry(const std::string& path, bool want_dir) {
    std::lock_guard lock(mutex_);
    tick();
    std::string name;
    Node* dir = parent_of(path, name);
    if (dir == nullptr) return -1;
    auto it = dir->entries.find(name);
    if (it == dir->entries.end()) return errno = ENOENT, -1;
    if (it->second->dir != want_dir) return errno = want_dir ? ENOTDIR : EISDIR, -1;
    if (want_dir && !it->second->entries.empty()) return errno = ENOTEMPTY, -1;
    // Taken out before the entry goes, because the record needs the node to recognise the durable
    // entry it has to erase. Open descriptors hold it too and can go on reading.
    NodePtr node = std::move(it->second);
    dir->entries.erase(it);
    touch_node(*dir);
    record(dir, name, nullptr, "", std::move(node));
    return 0;
}

int MemoryFs::fstat(int fd, struct ::stat* out) {
    std::lock_guard lock(mutex_);
    tick(false);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return errno = EBADF, -1;
    return fill(it->second.node, out);
}

int MemoryFs::read_dir(int fd, std::vector<std::string>& names) {
    std::lock_guard lock(mutex_);
    tick(false);
    auto it = fds_.find(fd);
    if (it == fds_.end()) return errno = EBADF, -1;
    Open& o = it->second;
    if (!o.node->dir) return errno = ENOTDIR, -1;
    // The first call gives all the names at once and the next one 0, which ends a caller's loop.
    // An empty folder gives 0 straight away.
    if (o.listed) return 0;
    o.listed = true;
    for (const auto& [name, node] : o.node->entries)
        names.push_back(name);
    return static_cast<int>(o.node->entries.size());
}

// Every request succeeds, whatever the descriptor, so contention between lock holders cannot be
// tested here.
int MemoryFs::flock(int, int) {
    std::lock_guard lock(mutex_);
    tick(false);
    return 0;
}

int MemoryFs::touch(const std::string& path) {
    std::lock_guard lock(mutex_);
    tick();
    NodePtr n = find(path);
    if (!n) return -1;
    touch_node(*n);
    return 0;
}

std::unique_ptr<MemoryFs> MemoryFs::crash_copy(std::uint64_t reached) const {
    std::lock_guard lock(mutex_);
    // The durable entries of the folders that the reached changes touch, changed by them.
    std::map<const Node*, EntryMap> changed;
    // Copies a folder's durable entries on first use and changes the copy, so this file system
    // stays as it is and can be asked again with another set.
    const auto entries_of = [&](const Node& d) -> EntryMap& {
        auto [it, fresh] = changed.try_emplace(&d);
        if (fresh) it->second = d.durable_entries;
        return it->second;
    };
    // A reached of 5 (binary 101) applies the oldest change and the third oldest.
    for (std::size_t i = 0; i < pending_.size() && i < 64; ++i)
        if ((reached >> i) & 1u) apply(pending_[i], entries_of);

    auto out = std::make_unique<MemoryFs>();
    out->now_ = now_;
    // Carried over so that files made after the crash do not share inode numbers with those that
    // survived it.
    out->next_ino_ = next_ino_;
    std::map<const Node*, NodePtr> copies;
    std::function<NodePtr(const NodePtr&)> copy = [&](const NodePtr& n) -> NodePtr {
        // A node can be met under two names: with x durable and the renames x to y and y to z
        // pending, applying only the second leaves x and adds z. Both must lead to one copy.
        if (auto it = copies.find(n.get()); it != copies.end()) return it->second;
        auto c = std::make_shared<Node>();
        copies[n.get()] = c;
        c->dir = n->dir;
        c->mode = n->mode;
        c->mtime = n->mtime;
        c->ino = n->ino;
        c->data = c->durable_data = n->durable_data;
        const auto mine = changed.find(n.get());
        for (const auto& [name, child] : mine != changed.end() ? mine->second : n->durable_entries)
            c->entries[name] = copy(child);
        // Live and durable start out equal, as after a restart: the copy has no pending changes,
        // open descriptors or counted calls.
        c->durable_entries = c->entries;
        return c;
    };
    out->root_ = copy(root_);
    return out;
}

std::vector<std::string> MemoryFs::walk(const std::string& dir) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    std::function<void(const Node&, const std::string&)> visit = [&](const Node& n,
                                                                     const std::string& path) {
        for (const auto& [name, child] : n.entries) {
            const std::string p = path + "/" + name;
            out.push_back(p);
            if (child->dir) visit(*child, p);
        }
    };
    // find() is not const but changes nothing in the tree. A missing path or a file gives an empty
    // list.
    auto self = const_cast<MemoryFs*>(this)->find(dir);
    if (self && self->dir) visit(*self, dir);
    return out;
}

std::string MemoryFs::describe() const {
    std::lock_guard lock(mutex_);
    std::string out = std::to_string(now_.tv_sec) + "." + std::to_string(now_.tv_nsec) + "\n";
    std::function<void(const Node&, const std::string&)> visit = [&](const Node& n,
                                                                     const std::string& path) {
        // The size stands before the data to show where it ends, as contents may hold line breaks
        // themselves. Modes are decimal: 0644 reads 420.
        out += path + (n.dir ? " d " : " f ") + std::to_string(n.mode) + " " +
               std::to_string(n.mtime.tv_sec) + "." + std::to_string(n.mtime.tv_nsec) + " " +
               std::to_string(n.ino) + " " + std::to_string(n.data.size()) + "\n" + n.data;
        for (const auto& [name, child] : n.entries)
            visit(*child, path + "/" + name);
    };
    visit(*root_, "");
    return out;
}

std::vector<std::uint64_t> crash_choices(std::size_t pending) {
    constexpr std::size_t kEveryChoiceUpTo = 5;
    std::vector<std::uint64_t> sets;
    if (pending <= kEveryChoiceUpTo) {
        // Each number below 2^pending is one subset: 3 changes give 8 sets, 5 give 32.
        for (std::uint64_t s = 0; s < (std::uint64_t{1} << pending); ++s)
            sets.push_back(s);
        return sets;
    }
    // Shifting by 64 is undefined, hence the separate case. For 6 changes all is 0x3f, and the
    // result has 2 + 2 * 6 = 14 sets.
    const std::uint64_t all = pending >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << pending) - 1;
    sets = {0, all};
    for (std::size_t i = 0; i < pending && i < 64; ++i) {
        sets.push_back(std::uint64_t{1} << i);
        sets.push_back(all & ~(std::uint64_t{1} << i));
    }
    return sets;
}

PowerLossSweep sweep_power_losses(const MemoryFs& start,
                                  const std::function<void(MemoryFs&, bool&)>& workload,
                                  const std::function<std::string(MemoryFs&, bool)>& check) {
    const auto fresh = [&start](std::size_t crash_at) {
        // Starts from what is durable in start, so a set-up that was not synced, by sync_all() for
        // example, is missing from every run.
        auto fs = start.crash_copy();
        fs->count_changes_only();
        fs->crash_at(crash_at);
        return fs;
    };
    PowerLossSweep out;
    {
        auto fs = fresh(0);
        bool answered = false;
        workload(*fs, answered);
        out.changes = fs->calls();
        if (!answered) out.problem = "the workload did not succeed without a crash";
        // None of the pending changes are let through here: what the workload answered for must
        // last without them.
        if (out.problem.empty()) out.problem = check(*fs->crash_copy(), answered);
        if (!out.problem.empty()) return out;
    }
    // The run without a crash gave the number of changes, so each of them is the crash point once.
    for (std::size_t n = 1; n <= out.changes; ++n) {
        auto fs = fresh(n);
        bool answered = false;
        try {
            workload(*fs, answered);
        } catch (const PowerLoss&) {
        }
        // The crashed file system can still be asked, as neither call goes through tick(). The
        // flag may already be set if the power went after the answer, and the check then has to
        // find the result in every copy.
        for (const std::uint64_t reached : crash_choices(fs->pending_changes())) {
            out.problem = check(*fs->crash_copy(reached), answered);
            if (out.problem.empty()) continue;
            char where[160];
            std::snprintf(where, sizeof where,
                          " (power lost at change %zu of %zu, %zu pending changes of names, "
                          "reached the disk 0x%llx, bit i: the i-th oldest)",
                          n, out.changes, fs->pending_changes(),
                          static_cast<unsigned long long>(reached));
            out.problem += where;
            return out;
        }
    }
    return out;
}

} // namespace vexil::testing
