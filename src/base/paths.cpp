/*
 * Works out folder paths from the environment, with fixed defaults below the home folder. The
 * application folders add identifier_ to a base from xdg_home, which asks home_dir only when the
 * variable gives no absolute path. A failed home lookup then travels up to the caller as an error.
 */
#include "base/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace vexil {

std::string absolute_env(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty value fails this test as well, its first byte being the NUL, so callers can take an
    // empty result as unset.
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

Result<fs::path> PathResolver::home_dir() const {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return fs::path(home);
    // The strings of entry point into this buffer, so pw_dir is copied into a path before the
    // buffer goes.
    std::vector<char> buf(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null found tells that case.
    if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return fs::path(found->pw_dir);
    return error("could not determine the home folder");
}

Result<fs::path> PathResolver::xdg_home(const char* variable, const char* fallback) const {
    if (std::string value = absolute_env(variable); !value.empty()) return fs::path(value);
    auto home = home_dir();
    if (!home) return fail(home);
    return *home / fallback;
}

Result<fs::path> PathResolver::data_home() const {
    return xdg_home("XDG_DATA_HOME", ".local/share");
}
Result<fs::path> PathResolver::config_home() const {
    return xdg_home("XDG_CONFIG_HOME", ".config");
}
Result<fs::path> PathResolver::cache_home() const {
    return xdg_home("XDG_CACHE_HOME", ".cache");
}

Result<fs::path> PathResolver::app_data_dir() const {
    auto base = data_home();
    if (!base) return base;
    return *base / identifier_;
}

Result<fs::path> PathResolver::app_config_dir() const {
    auto base = config_home();
    if (!base) return base;
    return *base / identifier_;
}

Result<fs::path> PathResolver::app_cache_dir() const {
    auto base = cache_home();
    if (!base) return base;
    return *base / identifier_;
}

Result<fs::path> PathResolver::app_log_dir() const {
    auto data = app_data_dir();
    if (!data) return data;
    // With XDG_DATA_HOME=/d and the identifier "x" this is /d/x/logs.
    return *data / "logs";
}

Result<fs::path> resource_folder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return error("unknown path");
    // Linux adds " (deleted)" to the link text once the executable is unlinked; taking the parent
    // drops that along with the file name.
    return exe.parent_path();
}

fs::path PathResolver::temp_dir() const {
    if (std::string value = absolute_env("TMPDIR"); !value.empty()) return fs::path(value);
    return "/tmp";
}

} // namespace vexil
