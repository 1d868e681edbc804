// The process's own command line as the kernel keeps it, for code that was not handed argv
// (restart, the single-instance hand-off, the page's start-up files). Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vexil {

// The process's arguments, argv[0] first, byte for byte (empty arguments included); empty when
// they cannot be read.
std::vector<std::string> process_arguments();

// The path of the running executable (/proc/self/exe resolved), or none when it cannot be read.
std::optional<std::filesystem::path> executable_path();

} // namespace vexil
