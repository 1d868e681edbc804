// Opening a path that the scope admitted. The scope checks the real form of a path, every link
// resolved; the file is then opened without passing through any link at all, so that a folder
// on the way swapped for a link after the check leads nowhere (ELOOP) instead of outside.
#pragma once

#include "base/unique_fd.hpp"

#include <filesystem>
#include <sys/types.h>

namespace vexil {

// open(2) of a real path with flags (close-on-exec added) and mode, refusing a link in any of
// its components; an invalid fd with errno set on failure.
UniqueFd open_real(const std::filesystem::path& real, int flags, mode_t mode = 0);

// openat2(2) of path below the folder open on dir_fd (O_PATH will do), refusing a link in any
// component of path; an invalid fd with errno set on failure.
UniqueFd open_real_at(int dir_fd, const std::filesystem::path& path, int flags, mode_t mode = 0);

// The folder that holds real, reached the same way, for the *at calls on real's name in it.
UniqueFd open_parent(const std::filesystem::path& real);

// The folder real (O_PATH), reached the same way, with the folders missing on the way created
// (mode before the umask) inside the folder handles above them.
UniqueFd open_real_dirs(const std::filesystem::path& real, mode_t mode);

} // namespace vexil
