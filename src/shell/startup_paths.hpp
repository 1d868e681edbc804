// Command-line arguments as files to open: the resolution of arguments (paths and file URLs)
// to path strings. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace vexil::shell {

// Resolves each argument against cwd: options, URLs and other schemes are skipped; "file://"
// and "FILE://" URLs give their percent-decoded path (a leading "/C:" loses its "/"); any other
// argument is a path, joined to cwd when relative and normalised lexically. Empty results and
// repeats are dropped; first-seen order is kept.
std::vector<std::string> resolve_startup_paths(const std::vector<std::string>& args,
                                               const std::string& cwd);

// The paths of resolve_startup_paths whose status can be read (links followed).
std::vector<std::string> existing_startup_paths(const std::vector<std::string>& args,
                                                const std::string& cwd);

// The current folder, or "/" when it cannot be read.
std::string current_folder_or_root();

} // namespace vexil::shell
