// The lock that makes one running instance the primary one for the data folders. The first
// instance takes it at start-up and holds it until it ends; only the holder may reset or
// migrate the data folders, so a second launch (which hands its arguments to the running
// instance and ends) can never delete the data of the instance that is using it.
// Main thread only, at start-up.
#pragma once

#include "base/result.hpp"
#include "shell/environment.hpp"

#include <optional>
#include <ostream>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace vexil::shell {

// An exclusive lock held through an open file; released when the object goes.
class PrimaryLock {
public:
    explicit PrimaryLock(int fd) : fd_(fd) {}
    PrimaryLock(PrimaryLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PrimaryLock& operator=(PrimaryLock&&) = delete;
    ~PrimaryLock();

private:
    int fd_;
};

// Takes the lock of this user and identifier: the file "vexil-" + identifier + ".lock" in the
// runtime folder (XDG_RUNTIME_DIR), else "vexil-" + identifier + "-" + uid + ".lock" in the
// temporary folder; a symbolic link there is not followed. None when another instance holds it;
// an error (the path and the system's error) when the file cannot be opened or locked.
Result<std::optional<PrimaryLock>> claim_primary_lock(std::string_view identifier,
                                                      const Environment& env);

// Start-up's data step. The primary instance resets and migrates the data folders; so does an
// instance that could not take the lock for another reason than a running instance holding it,
// after saying so on err as "primary instance lock: <path>: <error>", so that a scheduled reset
// is never skipped unseen. Any instance removes the stale marker in the temporary folder. Returns
// the lock to hold until the process ends, when it was taken.
std::optional<PrimaryLock> prepare_data_folders(std::string_view identifier, const Environment& env,
                                                uid_t owner, std::ostream& err);

} // namespace vexil::shell
