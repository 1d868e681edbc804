// Removing a folder with everything below it, for a real path that the scope admitted: the
// folder is reached without passing through any link and the walk below it never follows one,
// so that a folder on the way swapped for a link after the check leads nowhere (ELOOP).
#pragma once

#include <filesystem>

namespace vexil::plugins {

// Removes real (a file, a link or a folder with its contents); false with errno set on failure.
bool remove_tree(const std::filesystem::path& real);

} // namespace vexil::plugins
