// Walking what lies below a folder through descriptors only: each folder below is opened from
// the one above it without following a link, so a folder swapped for a link during the walk
// leads nowhere instead of outside. Thread-safe (touches nothing but the descriptors it opens).
#pragma once

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace vexil::plugins {

// What the walk does after visiting an entry: go on (into it, when it is a folder), skip what
// lies below it, or stop altogether.
enum class Walk { go_on, skip, stop };

// How a walk ended.
enum class WalkEnd { done, stopped, failed };

// Visits every entry below the folder open on dir (an O_PATH descriptor will do), depth first,
// with its path under path and its own metadata (a link is not followed). An entry that is gone
// by the time it is read is left out. failed, with errno set, when a folder cannot be read.
using Visit = std::function<Walk(const std::filesystem::path& entry, const struct stat& st)>;
WalkEnd walk_below(int dir, const std::filesystem::path& path, const Visit& visit);

} // namespace vexil::plugins
