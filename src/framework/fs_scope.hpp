// The file-access plugin's scope: the path patterns of its access scopes ("$APPDATA/**" and the
// like, with their deny entries) joined with the run-time scope that the user widens by picking
// files and folders. A deny entry wins over every allow entry, run-time ones included. Paths are
// compared in their real form (real_path.hpp). Thread-safe: the patterns are fixed when the
// scope is made; the run-time entries have a lock of their own.
#pragma once

#include "base/paths.hpp"
#include "base/real_path.hpp"
#include "base/result.hpp"
#include "framework/access_control.hpp"
#include "framework/text_glob.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexil {

// The folders that the variables at the head of a path pattern stand for; a folder that could
// not be determined is absent, and patterns that name it are left out.
struct ScopeFolders {
    std::optional<fs::path> app_config;     // $APPCONFIG
    std::optional<fs::path> app_data;       // $APPDATA
    std::optional<fs::path> app_local_data; // $APPLOCALDATA
    std::optional<fs::path> app_cache;      // $APPCACHE
    std::optional<fs::path> app_log;        // $APPLOG
    std::optional<fs::path> temp;           // $TEMP
};

// The application's folders as the resolver gives them; on Linux the local data folder is the
// data folder.
ScopeFolders scope_folders(const PathResolver& paths);

// A path pattern: a folder variable or "/" at the head, then glob components; "**" as a whole
// component stands for any number of components, none included. "*" also matches names that
// begin with a dot.
class PathPattern {
public:
    // Nothing when the pattern names a variable that is unknown or absent from folders.
    static std::optional<PathPattern> compile(std::string_view text, const ScopeFolders& folders);

    // path is a real path (resolve_real_path).
    bool matches(const fs::path& path) const;

private:
    bool match_rest(std::size_t i, const std::vector<std::string>& names, std::size_t j) const;

    fs::path head_;
    std::vector<TextGlob> rest_;
};

// "forbidden path: " + the path as the caller gave it.
std::string forbidden_path_text(std::string_view path);

class FsScope {
public:
    // Compiles the "path" members of every allow and deny entry of the scopes.
    FsScope(const std::vector<const AccessScope*>& scopes, const ScopeFolders& folders);

    // Widen the run-time scope: one file, or a folder with its direct entries or, when
    // recursive, everything below it.
    void allow_file(const fs::path& path);
    void allow_dir(const fs::path& path, bool recursive);

    // The real path to act on, or forbidden_path_text when no allow entry matches it or a deny
    // entry does.
    Result<fs::path> admit(std::string_view path, FinalLink final_link) const;

private:
    bool allowed_at_run_time(const fs::path& real) const;

    std::vector<PathPattern> allow_;
    std::vector<PathPattern> deny_;

    mutable std::mutex mutex_;
    std::set<fs::path> files_;          // guarded by mutex_
    std::set<fs::path> dirs_;           // guarded by mutex_
    std::set<fs::path> recursive_dirs_; // guarded by mutex_
};

} // namespace vexil
