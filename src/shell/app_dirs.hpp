// The per-user folders of the application: the XDG base folders (data, configuration, cache
// home), the application's folder inside each, the reset marker's place, and folder creation.
// Start-up's data reset and migration, the cursor theme bridge and the maintenance commands
// use them. Thread-safe as far as the Environment given is.
#pragma once

#include "base/result.hpp"
#include "shell/environment.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexil::shell {

namespace fs = std::filesystem;

// The base folders in the order data home, configuration home, cache home. Each is its XDG
// variable when that holds an absolute path; an empty or relative value counts as unset, so
// that nothing is ever deleted or renamed relative to the working folder. Otherwise HOME +
// ".local/share", ".config" or ".cache", when HOME is an absolute path; else the base is left
// out of the list.
std::vector<fs::path> xdg_base_dirs(const Environment& env);

// base + identifier for each base folder where that is a folder (symbolic links followed).
std::vector<fs::path> existing_app_dirs(std::string_view identifier, const Environment& env);

// The first base folder + identifier + ".reset-data"; none without any base folder.
std::optional<fs::path> reset_marker_path(std::string_view identifier, const Environment& env);

// True when path is a folder (symbolic links followed).
bool is_folder(const fs::path& path);

// Creates the folder and every missing parent (0777 before the umask); an existing folder is
// success. Any other failure is the system error text.
Status create_dir_tree(const fs::path& path);

} // namespace vexil::shell
