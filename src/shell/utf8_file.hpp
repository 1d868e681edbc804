// Whole-file reads of UTF-8 text, for the settings and launch files that
// start-up reads. Thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexil::shell {

// The whole file as text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

} // namespace vexil::shell
