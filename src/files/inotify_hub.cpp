/*
 * Shares one inotify descriptor and one reading thread among the subscriptions of the process.
 * Each subscription keeps its watch descriptors with their paths in watched, and by_descriptor_
 * leads back from a descriptor to the ids that use it; the two must change together, under mutex_.
 * read_loop turns events into paths under that lock, keeps recursive subscriptions in step with
 * folders that come and go, and hands the paths to the sinks after releasing it.
 */
#include "files/inotify_hub.hpp"

#include "base/path_parts.hpp"
#include "base/sys_error.hpp"
#include "files/folder_entries.hpp"
#include "files/path_scope.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vexil::files {

namespace {

// The same mask is used for every watch, because adding a watch for a folder already watched
// replaces its mask for all subscriptions that share it.
constexpr std::uint32_t kMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

std::string watcher_error_text(int err, const std::string& path) {
    if (err == ENOENT) return "No path was found. about [\"" + path + "\"]";
    if (err == ENOSPC) return "OS file watch limit reached.";
    return sys_error_text(err);
}

// Resolved at subscription time, so a later change of the working directory does not alter the
// reported paths. If the working directory cannot be read, root is used as it stands.
std::string absolute(const std::string& root) {
    if (root.starts_with('/')) return root;
    char buf[4096];
    if (::getcwd(buf, sizeof buf) == nullptr) return root;
    return join_path(buf, root);
}

// The folders directly inside path, not following symbolic links.
std::vector<std::string> subfolders(const std::string& path) {
    std::vector<FolderEntry> entries;
    std::vector<std::string> out;
    if (!list_folder(path, entries)) return out;
    for (const FolderEntry& e : entries)
        if (e.is_dir) out.push_back(join_path(path, e.name));
    return out;
}

} // namespace

// Creates the hub on first use. It is stored only once its thread runs, so after a failure the
// next call tries again.
Result<std::shared_ptr<InotifyHub>> InotifyHub::instance() {
    static std::mutex mutex;
    static std::shared_ptr<InotifyHub> hub;
    std::lock_guard lock(mutex);
    if (hub) return hub;
    const int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return error(last_sys_error_text());
    std::shared_ptr<InotifyHub> made(new InotifyHub(fd));
    try {
        // The thread holds the hub for the whole process, so it never reads a closed descriptor.
        std::thread([made] { made->read_loop(); }).detach();
    } catch (const std::system_error& e) {
        return error(sys_error_text(e.code().value()));
    }
    hub = std::move(made);
    return hub;
}

InotifyHub::InotifyHub(int fd) : fd_(fd) {}

InotifyHub::~InotifyHub() {
    ::close(fd_);
}

int InotifyHub::add_one(std::uint64_t id, Subscription& sub, const std::string& path) {
    // The kernel returns the same descriptor for a folder it already watches. Two subscriptions to
    // one folder thus share one entry, such as ids 1 and 2 under a single wd.
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kMask);
    if (wd < 0) return errno;
    sub.watched[wd] = path;
    auto& ids = by_descriptor_[wd];
    // A subscription can reach the same folder again, for instance when a creation event follows a
    // walk that already found it; its id must be listed once or it would get each event twice.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    return 0;
}

// Covers only what lies below path; the caller adds path itself first. The pending list replaces
// recursion, so deep trees do not use up the stack.
int InotifyHub::add_tree(std::uint64_t id, Subscription& sub, const std::string& path) {
    std::vector<std::string> pending = subfolders(path);
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        // A folder that vanished or cannot be read is left out; only the limit fails the watch.
        const int err = add_one(id, sub, folder);
        if (err == ENOSPC) return err;
        if (err != 0) continue;
        // Listed after the watch is in place, so a subfolder made in the meantime is either found
        // here or reported as an event.
        for (std::string& child : subfolders(folder))
            pending.push_back(std::move(child));
    }
    return 0;
}

// Takes wd by value, as callers pass a key of the very map that is erased from here. The kernel
// watch goes only with its last user: dropping id 1 from ids 1 and 2 leaves it running for 2.
void InotifyHub::drop_one(std::uint64_t id, Subscription& sub, int wd) {
    sub.watched.erase(wd);
    auto it = by_descriptor_.find(wd);
    if (it == by_descriptor_.end()) return;
    std::erase(it->second, id);
    if (it->second.empty()) {
        ::inotify_rm_watch(fd_, wd);
        by_descriptor_.erase(it);
    }
}

// Called when the kernel reports a watch as gone, so there is nothing to remove there. After
// drop_one removed the watch itself, the entry is already missing and this does nothing.
void InotifyHub::forget_descriptor(int wd) {
    auto it = by_descriptor_.find(wd);
    if (it == by_descriptor_.end()) return;
    for (const std::uint64_t id : it->second)
        if (auto sub = subscriptions_.find(id); sub != subscriptions_.end())
            sub->second.watched.erase(wd);
    by_descriptor_.erase(it);
}

Result<std::uint64_t> InotifyHub::subscribe(const std::string& root, bool recursive,
                                            std::weak_ptr<RawChangeSink> sink) {
    const std::string path = absolute(root);
    // Held during the whole walk, so the reading thread cannot handle events for a half-built
    // subscription.
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    Subscription& sub = subscriptions_[id];
    sub.recursive = recursive;
    sub.sink = std::move(sink);
    int err = add_one(id, sub, path);
    if (err == 0 && recursive) err = add_tree(id, sub, path);
    if (err != 0) {
        // Undoes the watches already placed, so that a failed subscription leaves none behind.
        // drop_one erases the entry it is given, hence the fresh begin() each round.
        while (!sub.watched.empty())
            drop_one(id, sub, sub.watched.begin()->first);
        subscriptions_.erase(id);
        return error(watcher_error_text(err, path));
    }
    return id;
}

// An unknown id is ignored. A batch gathered before this call may still reach the sink afterwards,
// if the sink is alive.
void InotifyHub::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return;
    while (!it->second.watched.empty())
        drop_one(id, it->second, it->second.watched.begin()->first);
    subscriptions_.erase(it);
}

void InotifyHub::read_loop() noexcept {
    alignas(struct inotify_event) char buf[64 * 1024];
    struct Delivery {
        std::uint64_t id;
        std::weak_ptr<RawChangeSink> sink;
        std::vector<std::string> paths;
    };
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        try {
            std::vector<Delivery> deliveries;
            {
                std::lock_guard lock(mutex_);
                for (ssize_t at = 0; at < n;) {
                    const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
                    // Events vary in length: the fixed part is followed by len bytes of name and
                    // padding, and the next event starts right after them.
                    at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
                    // An overflow is a watcher error, which the watches drop.
                    if (ev->mask & IN_Q_OVERFLOW) continue;
                    if (ev->mask & IN_IGNORED) {
                        forget_descriptor(ev->wd);
                        continue;
                    }
                    auto found = by_descriptor_.find(ev->wd);
                    // Events queued before a watch was dropped can still arrive; their descriptor
                    // is no longer known and they are skipped.
                    if (found == by_descriptor_.end()) continue;
                    // A copy, because drop_one and add_one below can change or erase the list
                    // being walked.
                    const std::vector<std::uint64_t> ids = found->second;
                    const std::string name = ev->len ? std::string(ev->name) : std::string();
                    for (const std::uint64_t id : ids) {
                        Subscription& sub = subscriptions_.at(id);
                        // An event without a name concerns the watched path itself, not an entry
                        // in it.
                        const std::string path = name.empty()
                                                     ? sub.watched.at(ev->wd)
                                                     : join_path(sub.watched.at(ev->wd), name);
                        // Gathers the paths of one read into a single delivery for each
                        // subscription, in event order.
                        auto d = std::find_if(deliveries.begin(), deliveries.end(),
                                              [&](const Delivery& x) { return x.id == id; });
                        if (d == deliveries.end()) d = deliveries.insert(d, {id, sub.sink, {}});
                        d->paths.push_back(path);
                        if (!sub.recursive || !(ev->mask & IN_ISDIR) || name.empty()) continue;
                        if (ev->mask & IN_MOVED_FROM) {
                            // A watch follows its folder when that is moved, and would go on
                            // reporting under the old path. The descriptors at or below it are
                            // collected first, since drop_one erases from the map being walked.
                            std::vector<int> gone;
                            for (const auto& [wd, folder] : sub.watched)
                                if (component_prefix(path, folder)) gone.push_back(wd);
                            for (const int wd : gone)
                                drop_one(id, sub, wd);
                        } else if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
                            // A folder that arrives may already have subfolders, so its tree is
                            // added too. Errors are ignored here: the subscription goes on with
                            // the watches it has.
                            if (add_one(id, sub, path) == 0) (void)add_tree(id, sub, path);
                        }
                    }
                }
            }
            // Runs without mutex_, so a sink may subscribe or unsubscribe from its callback
            // without a deadlock. The locked pointer keeps the sink alive during the call; one
            // already destroyed is passed over.
            for (Delivery& d : deliveries)
                if (auto sink = d.sink.lock()) sink->on_raw_changes(std::move(d.paths));
        } catch (...) {
            // A failed delivery loses these events only; the watches go on.
        }
    }
}

} // namespace vexil::files
