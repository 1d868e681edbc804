// Where a download lands: a free name in the user's download folder, numbered "a (1).pdf",
// "a (2).pdf", ... when taken. Only the last path component of the suggested name is used, so a
// download never lands outside the folder. Thread-safe (reads the file system when asked).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexil::shell {

// The user's download folder; the current folder when there is none; empty (relative names)
// when even that cannot be read.
std::filesystem::path download_folder();

// The first free path for suggested in folder, or none when the name's last component is empty,
// "." or "..". For a "data:" URL whose media type text ("png;base64" of
// "data:image/png;base64,...") opens the name, the name's stem becomes "Unknown".
std::optional<std::filesystem::path> download_destination(const std::filesystem::path& folder,
                                                          std::string_view suggested,
                                                          std::string_view url);

} // namespace vexil::shell
