// Whole files for the generator: reading an input, and replacing an output only when its bytes
// change, so that the build tool (Ninja's restat) skips every step that follows an output left
// as it was. Descriptors are opened close-on-exec. Build time only; thread-safe for distinct
// files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexil::tools {

// The file's bytes. Throws std::system_error naming path.
std::string read_file_bytes(const std::filesystem::path& path);

// Leaves path untouched (its timestamps included) when it holds exactly bytes; otherwise writes
// bytes to a new file beside it and renames that over path, so that a reader sees the old file or
// the new one. Answers whether path was replaced. Throws std::system_error naming path, and then
// leaves no new file behind.
bool replace_if_changed(const std::filesystem::path& path, std::string_view bytes);

} // namespace vexil::tools
