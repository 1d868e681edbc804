// The lock that makes one running instance the primary one for the data folders. The first
// instance takes it at start-up and holds it until it ends; only the holder may reset or
// migrate the data folders, so a second launch (which hands its arguments to the running
// instance and ends) can never delete the data of the instance that is using it.
// Main thread only, at start-up.
#pragma once

#include "shell/environment.hpp"

#include <optional>
#include <string_view>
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
// temporary folder; a symbolic link there is not followed. None when another instance holds it
// or the file cannot be opened.
std::optional<PrimaryLock> claim_primary_lock(std::string_view identifier, const Environment& env);

} // namespace vexil::shell
