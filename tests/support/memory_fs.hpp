// An in-memory file system that models what survives a power loss: file data becomes durable
// only when the file is fsynced, and a change of a name (created, removed or renamed) is sure to
// be durable only once its folder is fsynced. Until then it may or may not have reached the
// disk, whatever became of the changes before or after it: a file system promises no order
// among changes that no sync has ordered. A rename counts as one journalled change: syncing
// either folder makes both of its sides durable, together with the earlier changes of the names
// it touches. crash_copy() gives the file system a machine would find after losing power at
// this moment, with a chosen set of the pending changes on the disk. A call can be made to
// throw PowerLoss, which ends the running operation where it stands. Thread-safe (one lock
// around every call); no symbolic links.
#pragma once

#include "base/file_ops.hpp"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexil::testing {

struct PowerLoss : std::runtime_error {
    PowerLoss() : std::runtime_error("power loss") {}
};

class MemoryFs final : public FileOps {
public:
    MemoryFs();

    // The call with this number (1-based, counting every call) throws PowerLoss; 0: none.
    void crash_at(std::size_t n) { crash_at_ = n; }
    std::size_t calls() const { return calls_; }
    // From now on only the calls that can change what survives a power loss count (and crash):
    // those that create, truncate, write, sync, make, change or remove; reads and lookups only
    // throw once the power is gone. Work that reads on one thread while it writes on another
    // then numbers its crash points the same way in every run, and a crash at a read, which
    // leaves the disk as the crash at the next change does, is not run twice.
    void count_changes_only() { changes_only_ = true; }

    // The power goes inside the batch-th fsync_all() (1-based, counting every one), once the
    // syncs of the descriptors whose bits are set in done (bit i: the i-th) have reached the
    // disk: a real batch runs its syncs at the same time, so a crash may find any subset done.
    void crash_in_batch(std::size_t batch, std::uint64_t done) {
        crash_batch_ = batch;
        batch_done_ = done;
    }
    // How many descriptors each fsync_all() so far had, in order.
    const std::vector<std::size_t>& batch_sizes() const { return batch_sizes_; }
    // The numbers of the calls made inside fsync_all() so far.
    const std::vector<std::size_t>& batched_calls() const { return batched_calls_; }

    // How many changes of names no folder sync has made durable yet (at most 64 are told
    // apart by crash_copy; the rest count as lost).
    std::size_t pending_changes() const { return pending_.size(); }
    // What survives a power loss now: durable names with durable data, and of the pending
    // changes those whose bit is set in reached (bit i: the i-th oldest), applied in the order
    // they were made.
    std::unique_ptr<MemoryFs> crash_copy(std::uint64_t reached = 0) const;

    timespec now() const { return now_; }
    void advance(long seconds) { now_.tv_sec += seconds; }

    // Makes everything so far durable, as syncfs() does, without counting as a call: for the
    // set-up of a test.
    void sync_all();

    // Every path below dir (files and folders), for the checks of a test.
    std::vector<std::string> walk(const std::string& dir) const;
    // All that the file system holds (names, kinds, modes, times, inode numbers, data) and its
    // clock, as one text: equal texts mean file systems no caller can tell apart.
    std::string describe() const;

    int open(const std::string& path, int flags, mode_t mode) override;
    ssize_t write(int fd, const void* buf, std::size_t len) override;
    ssize_t read(int fd, void* buf, std::size_t len) override;
    int fsync(int fd) override;
    int close(int fd) override;
    int stat(const std::string& path, struct ::stat* out) override;
    int lstat(const std::string& path, struct ::stat* out) override;
    int mkdir(const std::string& path, mode_t mode) override;
    int chmod(const std::string& path, mode_t mode) override;
    int rename(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int rmdir(const std::string& path) override;
    int fstat(int fd, struct ::stat* out) override;
    int read_dir(int fd, std::vector<std::string>& names) override;
    int flock(int fd, int operation) override;
    int touch(const std::string& path) override;
    void fsync_all(std::span<const int> fds, std::span<int> errors) override;
    // Starts or waits for no write-back: nothing becomes durable.
    int sync_file_range(int fd, unsigned int flags) override;
    // Every change of names is committed and every file's data made durable.
    int syncfs(int fd) override;

private:
    struct Node;
    using NodePtr = std::shared_ptr<Node>;
    // Shared from this: a change not yet durable keeps its folders alive, even one removed
    // since.
    struct Node : std::enable_shared_from_this<Node> {
        bool dir = false;
        std::string data, durable_data;
        std::map<std::string, NodePtr> entries, durable_entries;
        mode_t mode = 0;
        timespec mtime{};
        unsigned long ino = 0;
    };
    struct Open {
        NodePtr node;
        std::size_t offset = 0;
        bool listed = false;
    };
    // A change of names: a creation has no from_dir, a removal no to_dir, a rename both.
    struct NameChange {
        NodePtr from_dir;
        std::string from_name;
        NodePtr to_dir;
        std::string to_name;
        NodePtr node;
    };
    using EntryMap = std::map<std::string, NodePtr>;

    // Counts a call (one that changes what survives, or any unless only changes count) and
    // throws at the crash point; after the crash every call throws.
    void tick(bool change = true);
    NodePtr make(bool dir, mode_t mode);
    // The folder holding path's last component and that name; errno set on failure.
    Node* parent_of(const std::string& path, std::string& name);
    NodePtr find(const std::string& path);
    // unlink (want_dir false) or rmdir (true) of path's entry.
    int remove_entry(const std::string& path, bool want_dir);
    int fill(const NodePtr& node, struct ::stat* out) const;
    void touch_node(Node& n) { n.mtime = now_; }
    void record(Node* from_dir, std::string from_name, Node* to_dir, std::string to_name,
                NodePtr node);
    // Applies change to the durable entries of its folders as entries_of answers them.
    template <typename EntriesOf>
    static void apply(const NameChange& change, EntriesOf&& entries_of);

    NodePtr root_;
    std::map<int, Open> fds_;
    std::vector<NameChange> pending_; // oldest first
    int next_fd_ = 3;
    unsigned long next_ino_ = 1;
    std::size_t calls_ = 0;
    std::size_t crash_at_ = 0;
    std::size_t crash_batch_ = 0;
    std::uint64_t batch_done_ = 0;
    std::vector<std::size_t> batch_sizes_;
    std::vector<std::size_t> batched_calls_;
    bool crashed_ = false;
    bool changes_only_ = false;
    timespec now_{1700000000, 0};
    // Guards everything above; recursive since calls are made of other calls.
    mutable std::recursive_mutex mutex_;
};

// Which of the pending changes of names reach the disk in the crash copies a test checks (bit
// i: the i-th oldest): every choice when there are few; otherwise none, all, each one alone
// and all but each one, so that for any two changes some copy has the one without the other
// (a sync left out between two changes shows as the later one reaching the disk without the
// earlier).
std::vector<std::uint64_t> crash_choices(std::size_t pending);

// A workload run through power losses: on a copy of start (only changes counted) once without
// a crash, then once crashing at each of its changes in turn; after each run every crash copy
// that crash_choices picks is checked. The workload sets its flag once its operation has
// answered success (it may go on with more work after that), and a crash ends it by
// PowerLoss; check answers what is wrong with a copy given the flag, empty when nothing is.
struct PowerLossSweep {
    std::size_t changes = 0; // of the run without a crash
    std::string problem;     // the first one found, with where it arose; empty: none
};
PowerLossSweep sweep_power_losses(const MemoryFs& start,
                                  const std::function<void(MemoryFs&, bool&)>& workload,
                                  const std::function<std::string(MemoryFs&, bool)>& check);

} // namespace vexil::testing
