// Reading a whole file into memory, opened close-on-exec. Thread-safe.
#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <string>

namespace vexil {

// The file's bytes, or sys_error_text of the failing open or read.
Result<std::string> read_whole_file(const std::filesystem::path& path);

} // namespace vexil
