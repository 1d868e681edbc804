// The user's standard folders as the "user-dirs.dirs" file of the XDG configuration home
// defines them (XDG_CONFIG_HOME when absolute, else ~/.config). Thread-safe (reads the
// environment and the file when asked).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vexil {

// The folder of the entry "XDG_<name>_DIR" (name as "DOWNLOAD", "DESKTOP", "DOCUMENTS"), or
// none when the file or the entry is missing or its value is neither "$HOME"-relative nor
// absolute.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);

// The same, reading the given file and taking home as the value of "$HOME".
std::optional<std::filesystem::path> xdg_user_dir_in(const std::filesystem::path& file,
                                                     const std::filesystem::path& home,
                                                     std::string_view name);

} // namespace vexil
