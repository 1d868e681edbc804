// The path resolver: the application's own folders (its identifier under the XDG base
// folders), the user's home and the temporary folder. Nothing here creates a folder.
// An XDG variable that is empty or relative counts as unset, as the XDG rules say.
// Thread-safe (reads the environment when asked).
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vexil {

namespace fs = std::filesystem;

class PathResolver {
public:
    explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

    const std::string& identifier() const { return identifier_; }

    // HOME, else the user's entry in the password database.
    Result<fs::path> home_dir() const;
    // XDG_DATA_HOME, else ~/.local/share; likewise for the configuration and cache homes.
    Result<fs::path> data_home() const;
    Result<fs::path> config_home() const;
    Result<fs::path> cache_home() const;

    Result<fs::path> app_data_dir() const;   // data home / identifier
    Result<fs::path> app_config_dir() const; // config home / identifier
    Result<fs::path> app_cache_dir() const;  // cache home / identifier
    Result<fs::path> app_log_dir() const;    // app data / "logs"
    fs::path temp_dir() const;               // TMPDIR when absolute, else /tmp

private:
    Result<fs::path> xdg_home(const char* variable, const char* fallback) const;
    std::string identifier_;
};

// The application's resource folder: the folder of the running program's executable.
Result<fs::path> resource_folder();

// The value of an XDG base variable when it is set to an absolute path, else empty.
std::string absolute_env(const char* variable);

} // namespace vexil
