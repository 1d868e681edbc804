// The serialisation of the jobs that change which generations, tombstones and tickets exist
// (commit, delete, tombstone clearing, ticket discard, start-up sweep). Inside the process that
// is `BoardStorageLock`, a managed-state object holding a shared handle on one mutex that breaks
// for good when a job fails while holding it. Across processes (two instances can run when no
// session bus keeps a single one) each locked job also holds an advisory lock on the boards
// root. Thread-safe.
#pragma once

#include "base/poison_mutex.hpp"
#include "base/result.hpp"
#include "boards/store_io.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vexil::boards {

using BoardLockHandle = std::shared_ptr<PoisonMutex>;

// The managed-state object: registered once at start-up; commands copy the handle into jobs.
struct BoardStorageLock {
    BoardLockHandle handle = std::make_shared<PoisonMutex>();
};

inline const char kBrokenLockText[] = "замок хранения досок повреждён";

// An exclusive flock on the boards root folder, held until destruction. Taken after the
// process mutex, so one process holds it for one job at a time.
class RootLock {
public:
    // Opens root (never through a symbolic link) and waits for the lock; the failure names root.
    static Result<RootLock> take(const StoreIo& io, const std::string& root);

    RootLock(RootLock&& other) noexcept : io_(other.io_), fd_(other.fd_) { other.fd_ = -1; }
    RootLock& operator=(RootLock&&) = delete;
    ~RootLock();

private:
    RootLock(const StoreIo& io, int fd) : io_(&io), fd_(fd) {}
    const StoreIo* io_;
    int fd_;
};

// The boards root with this process's advisory lock on it held.
struct LockedRoot {
    std::string path;
    RootLock lock;
};

// The boards root of base (created first with create, see boards_root), locked with RootLock;
// none when it does not exist and create is not set. The caller holds the process mutex.
Result<std::optional<LockedRoot>> open_locked_root(const StoreIo& io, const std::string& base,
                                                   bool create);

} // namespace vexil::boards
