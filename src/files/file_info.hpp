// The file information commands that look at one path: stat, path_info and the record helpers
// they share with the listings (millisecond times, lower-case extensions). Each command takes
// the scope and the path exactly as the page passed it, checks the path first, and answers
// its documented JSON record or one error text. Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "files/path_scope.hpp"

namespace vexil::files {

// Whole milliseconds since the Unix epoch, saturating; nullopt for a time before the epoch.
std::optional<std::uint64_t> file_time_millis(const timespec& t);

// The JSON form of a file time: a number, or null.
Json millis_json(const timespec& t);

// The lower-cased part of a file name after its last dot, when that dot is not the first
// character; empty when there is none or it is not UTF-8 ("Scan.JPG" gives "jpg", ".bashrc"
// and "a." give "").
std::string lower_extension(std::string_view name);

// {"size","modified","isDir","readonly"} of the entry at path, symbolic links followed.
Result<Json> stat_path(PathScope& scope, const std::string& path);

// {"exists","isDir","canonical"}; never fails once the path is inside the scope.
Result<Json> path_info(PathScope& scope, const std::string& path);

} // namespace vexil::files
