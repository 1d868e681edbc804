/*
 * Resolves the per-user base folders from environment variables and builds the application's paths
 * on them. Both existing_app_dirs and reset_marker_path start from xdg_base_dirs, so they agree on
 * the order and on which values count. No result is kept between calls: the environment and the
 * file system are read afresh.
 */
#include "shell/app_dirs.hpp"

#include "base/sys_error.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace vexil::shell {

namespace {

std::optional<fs::path> absolute_var(const Environment& env, std::string_view name) {
    auto value = env.get(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return fs::path(*value);
}

} // namespace

bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<fs::path> xdg_base_dirs(const Environment& env) {
    const auto home = absolute_var(env, "HOME");
    struct Base {
        const char* variable;
        const char* fallback;
    };
    static constexpr Base kBases[] = {{"XDG_DATA_HOME", ".local/share"},
                                      {"XDG_CONFIG_HOME", ".config"},
                                      {"XDG_CACHE_HOME", ".cache"}};
    std::vector<fs::path> out;
    for (const Base& base : kBases) {
        if (auto value = absolute_var(env, base.variable))
            out.push_back(*value);
        else if (home)
            out.push_back(*home / base.fallback);
    }
    return out;
}

std::vector<fs::path> existing_app_dirs(std::string_view identifier, const Environment& env) {
    std::vector<fs::path> out;
    for (const fs::path& base : xdg_base_dirs(env)) {
        fs::path dir = base / identifier;
        if (is_folder(dir)) out.push_back(std::move(dir));
    }
    return out;
}

std::optional<fs::path> reset_marker_path(std::string_view identifier, const Environment& env) {
    const auto bases = xdg_base_dirs(env);
    if (bases.empty()) return std::nullopt;
    // With data home /home/u/.local/share and identifier "app.x" this is
    // /home/u/.local/share/app.x.reset-data. It lies beside the application's folder, not in it,
    // so removing that folder leaves the marker standing.
    return bases.front() / (std::string(identifier) + ".reset-data");
}

Status create_dir_tree(const fs::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    // ENOENT points to a missing parent: the parents are made first, then this folder is tried
    // once more.
    if (err == ENOENT && path.has_relative_path() && path.parent_path() != path) {
        if (Status parent = create_dir_tree(path.parent_path()); !parent) return parent;
        if (::mkdir(path.c_str(), 0777) == 0) return {};
        err = errno;
    }
    // EEXIST also comes back for a plain file, hence the folder test.
    if (err == EEXIST && is_folder(path)) return {};
    return error(sys_error_text(err));
}

} // namespace vexil::shell
