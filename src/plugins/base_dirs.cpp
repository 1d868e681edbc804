/*
 * Turns a directory number into a folder and joins relative paths to it. A command's path and
 * options enter through path_with_base, pass to with_base_dir, and reach resolve_base_dir only
 * when a base is really needed. The folders come from the XDG user directories, the path resolver
 * or the environment.
 */
#include "plugins/base_dirs.hpp"

#include "base/user_dirs.hpp"
#include "plugins/call_options.hpp"

namespace vexil::plugins {

namespace {

Result<fs::path> unknown() {
    return error("unknown path");
}

Result<fs::path> user_dir(const char* name) {
    if (auto dir = xdg_user_dir(name)) return *dir;
    return unknown();
}

// XDG_BIN_HOME, else "bin" beside the data home.
Result<fs::path> executable_dir(const PathResolver& paths) {
    if (std::string bin = absolute_env("XDG_BIN_HOME"); !bin.empty()) return fs::path(bin);
    auto data = paths.data_home();
    if (!data) return unknown();
    // A data home of /home/u/.local/share gives /home/u/.local/bin.
    return data->parent_path() / "bin";
}

} // namespace

Result<fs::path> resolve_base_dir(const PathResolver& paths, std::uint32_t directory) {
    // Replaces whatever error the resolver gave with the common text, so pages see one message for
    // a folder that cannot be found.
    auto known = [](Result<fs::path> r) { return r ? r : unknown(); };
    // The enum has a fixed underlying type, so converting any 32-bit number is well defined; 0 or
    // 24 matches no case and reaches the return at the end. Without a default label, compilers can
    // warn about an enumerator that has no case.
    switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::audio: return user_dir("MUSIC");
    case BaseDirectory::cache: return known(paths.cache_home());
    case BaseDirectory::config: return known(paths.config_home());
    // Numbers 4 and 5 share one folder here, as 14 and 15 do below.
    case BaseDirectory::data:
    case BaseDirectory::local_data: return known(paths.data_home());
    case BaseDirectory::document: return user_dir("DOCUMENTS");
    case BaseDirectory::download: return user_dir("DOWNLOAD");
    case BaseDirectory::picture: return user_dir("PICTURES");
    case BaseDirectory::public_share: return user_dir("PUBLICSHARE");
    case BaseDirectory::video: return user_dir("VIDEOS");
    case BaseDirectory::resource: return known(resource_folder());
    case BaseDirectory::temp: return paths.temp_dir();
    case BaseDirectory::app_config: return known(paths.app_config_dir());
    case BaseDirectory::app_data:
    case BaseDirectory::app_local_data: return known(paths.app_data_dir());
    case BaseDirectory::app_cache: return known(paths.app_cache_dir());
    case BaseDirectory::app_log: return known(paths.app_log_dir());
    case BaseDirectory::desktop: return user_dir("DESKTOP");
    case BaseDirectory::executable: return executable_dir(paths);
    case BaseDirectory::font: {
        auto data = paths.data_home();
        if (!data) return unknown();
        return *data / "fonts";
    }
    case BaseDirectory::home: return known(paths.home_dir());
    case BaseDirectory::runtime: {
        const std::string runtime = absolute_env("XDG_RUNTIME_DIR");
        // Unlike the executable folder, this one has no fallback when the variable gives nothing.
        if (runtime.empty()) return unknown();
        return fs::path(runtime);
    }
    case BaseDirectory::template_dir: return user_dir("TEMPLATES");
    }
    return unknown();
}

Result<fs::path> with_base_dir(const PathResolver& paths, const fs::path& path,
                               const Json& options) {
    const Json* base = options.is_object() ? json_member(options, "baseDir") : nullptr;
    // An absolute path wins before the base is examined, so "/a" with a malformed baseDir is
    // returned unchanged and is no error.
    if (base == nullptr || base->is_null() || path.is_absolute()) return path;
    // Negative, fractional and non-numeric values are refused here, before the conversion below.
    if (!base->is_number_unsigned()) return error("invalid base directory");
    auto folder = resolve_base_dir(paths, base->get<std::uint32_t>());
    if (!folder) return folder;
    return *folder / path;
}

// A call without options yields an empty object, so its path comes back as given.
Result<fs::path> path_with_base(const Invocation& inv, std::string_view key) {
    return with_base_dir(inv.app().paths(), inv.string(key), call_options(inv));
}

} // namespace vexil::plugins
