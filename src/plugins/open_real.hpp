// Opening a path that the scope admitted. The scope checks the real form of a path, every link
// resolved; the file is then opened without passing through any link at all, so that a folder
// on the way swapped for a link after the check leads nowhere (ELOOP) instead of outside.
#pragma once

#include <filesystem>
#include <sys/types.h>

#include "base/unique_fd.hpp"

namespace vexil::plugins {

// open(2) of a real path with flags (close-on-exec added) and mode, refusing a link in any of
// its components; an invalid fd with errno set on failure.
UniqueFd open_real(const std::filesystem::path& real, int flags, mode_t mode = 0);

// The folder that holds real, reached the same way, for the *at calls on real's name in it.
UniqueFd open_parent(const std::filesystem::path& real);

} // namespace vexil::plugins
