/*
 * Decides which real paths the file-access plugin may act on. scope_folders resolves the folders
 * that variables stand for, and the FsScope constructor compiles the allow and deny patterns
 * against them. admit resolves the caller's path, then tries the deny patterns, the allow patterns
 * and the run-time sets in that order. Variable folders and run-time entries go through the same
 * resolver as the caller's path, so that the two can be compared by name.
 */
#include "framework/fs_scope.hpp"

#include <algorithm>
#include <utility>

namespace vexil {

namespace {

std::optional<fs::path> real_folder(const Result<fs::path>& folder) {
    if (!folder) return std::nullopt;
    auto real = resolve_real_path(folder->string(), FinalLink::follow);
    if (!real) return std::nullopt;
    return *real;
}

// Null means an unknown variable; a pointer to an empty optional means a known folder that is
// absent. compile rejects both.
const std::optional<fs::path>* folder_of(std::string_view variable, const ScopeFolders& f) {
    static const std::pair<std::string_view, std::optional<fs::path> ScopeFolders::*> kVariables[] =
        {
            {"$APPCONFIG", &ScopeFolders::app_config},
            {"$APPDATA", &ScopeFolders::app_data},
            {"$APPLOCALDATA", &ScopeFolders::app_local_data},
            {"$APPCACHE", &ScopeFolders::app_cache},
            {"$APPLOG", &ScopeFolders::app_log},
            {"$TEMP", &ScopeFolders::temp},
        };
    for (const auto& [name, member] : kVariables)
        if (name == variable) return &(f.*member);
    return nullptr;
}

void compile_into(std::vector<PathPattern>& out, const std::vector<Json>& entries,
                  const ScopeFolders& folders) {
    for (const Json& entry : entries) {
        const Json* path = entry.is_object() ? json_member(entry, "path") : nullptr;
        // Entries without a string "path", such as {"url": "tel:*"}, are skipped.
        if (path == nullptr || !path->is_string()) continue;
        if (auto p = PathPattern::compile(path->get<std::string>(), folders))
            out.push_back(std::move(*p));
    }
}

} // namespace

ScopeFolders scope_folders(const PathResolver& paths) {
    ScopeFolders f;
    f.app_config = real_folder(paths.app_config_dir());
    f.app_data = real_folder(paths.app_data_dir());
    f.app_local_data = f.app_data;
    f.app_cache = real_folder(paths.app_cache_dir());
    f.app_log = real_folder(paths.app_log_dir());
    f.temp = real_folder(Result<fs::path>(paths.temp_dir()));
    return f;
}

std::optional<PathPattern> PathPattern::compile(std::string_view text,
                                                const ScopeFolders& folders) {
    PathPattern p;
    std::string_view rest = text;
    if (text.starts_with('$')) {
        // With no slash, find gives npos and substr takes the whole text, so "$TEMP" alone names
        // the folder itself.
        const std::string_view variable = text.substr(0, text.find('/'));
        const std::optional<fs::path>* folder = folder_of(variable, folders);
        if (folder == nullptr || !folder->has_value()) return std::nullopt;
        p.head_ = **folder;
        rest.remove_prefix(variable.size());
    } else if (text.starts_with('/')) {
        p.head_ = "/";
    } else {
        return std::nullopt;
    }
    for (const auto& c : fs::path(rest).relative_path())
        if (!c.empty()) p.rest_.emplace_back(c.string());
    return p;
}

bool PathPattern::matches(const fs::path& path) const {
    // Must come first: for a path outside head_, lexically_relative could give ".." components,
    // which would then be matched as names.
    if (!path_within(path, head_)) return false;
    std::vector<std::string> names;
    for (const auto& c : path.lexically_relative(head_))
        if (!c.empty() && c != ".") names.push_back(c.string());
    return match_rest(0, names, 0);
}

bool PathPattern::match_rest(std::size_t i, const std::vector<std::string>& names,
                             std::size_t j) const {
    if (i == rest_.size()) return j == names.size();
    if (rest_[i].text() == "**") {
        // Lets "**" take from none to all of the remaining names. With components "**", "x" and
        // names a, b, x, k = 0 and k = 1 fail on a and b, then k = 2 matches x and both lists end
        // together.
        for (std::size_t k = j; k <= names.size(); ++k)
            if (match_rest(i + 1, names, k)) return true;
        return false;
    }
    // The bound is tested before names[j] is read; an ordinary component uses up exactly one name.
    return j < names.size() && rest_[i].matches(names[j]) && match_rest(i + 1, names, j + 1);
}

std::string forbidden_path_text(std::string_view path) {
    return "forbidden path: " + std::string(path);
}

FsScope::FsScope(const std::vector<const AccessScope*>& scopes, const ScopeFolders& folders) {
    for (const AccessScope* s : scopes) {
        compile_into(allow_, s->allow, folders);
        compile_into(deny_, s->deny, folders);
    }
}

void FsScope::allow_file(const fs::path& path) {
    auto real = resolve_real_path(path.string(), FinalLink::follow);
    // A path that cannot be resolved widens nothing, and the caller is not told.
    if (!real) return;
    // Taken only after the path is resolved, so the lock is not held during file-system work.
    std::lock_guard lock(mutex_);
    files_.insert(*real);
}

void FsScope::allow_dir(const fs::path& path, bool recursive) {
    auto real = resolve_real_path(path.string(), FinalLink::follow);
    if (!real) return;
    std::lock_guard lock(mutex_);
    (recursive ? recursive_dirs_ : dirs_).insert(*real);
}

bool FsScope::allowed_at_run_time(const fs::path& real) const {
    std::lock_guard lock(mutex_);
    // A folder in dirs_ admits itself and its direct entries: with /d there, /d and /d/a pass but
    // /d/a/b does not.
    if (files_.contains(real) || dirs_.contains(real) || dirs_.contains(real.parent_path()))
        return true;
    return std::any_of(recursive_dirs_.begin(), recursive_dirs_.end(),
                       [&](const fs::path& d) { return path_within(real, d); });
}

Result<fs::path> FsScope::admit(std::string_view path, FinalLink final_link) const {
    // System calls end a path at its first NUL, so the path checked and the path opened could
    // differ.
    if (path.find('\0') != std::string_view::npos) return error(forbidden_path_text(path));
    auto real = resolve_real_path(path, final_link);
    // Each refusal gives the same text, so a caller cannot tell an unresolvable path from a denied
    // one.
    if (!real) return error(forbidden_path_text(path));
    const auto matches = [&](const PathPattern& p) { return p.matches(*real); };
    if (std::any_of(deny_.begin(), deny_.end(), matches)) return error(forbidden_path_text(path));
    if (std::any_of(allow_.begin(), allow_.end(), matches) || allowed_at_run_time(*real))
        return real;
    return error(forbidden_path_text(path));
}

} // namespace vexil
