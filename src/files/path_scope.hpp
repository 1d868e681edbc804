// The path scope: the places in the file system that the pages may reach through the file
// commands. Every guarded command calls ensure_path_allowed first. The scope only grows (at
// start-up with the application's folders, later through allow_path) and lives as long as the
// process. PathScope is thread-safe; the free functions are thread-safe too (they read the
// file system and the current folder, nothing else).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/path_parts.hpp"
#include "base/poison_mutex.hpp"
#include "base/result.hpp"

namespace vexil::files {

// Orders paths by their components: repeated and trailing separators do not count, so
// "/a/b/" equals "/a/b" and "/a/b" sorts before "/a/bc" as a whole component.
struct ComponentLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

// True when dir is path itself or one of its ancestors, component by component.
bool component_prefix(std::string_view dir, std::string_view path);

// The scopes kept by the application framework (its asset protocol and its file-access plugin)
// that allow_path widens beside PathScope. The window layer registers one; without it (the
// headless runner, tests) there is nothing further to widen. Called on the thread that runs
// allow_path (a window's lane on the blocking pool), never while the PathScope lock is held.
class FrameworkScopes {
public:
    enum class Which { asset_protocol, file_access };

    virtual ~FrameworkScopes() = default;
    // Allows one file; the error is the framework's own text.
    virtual Status allow_file(Which scope, const std::string& path) = 0;
    // Allows a folder with everything below it (recursive) or with its direct entries only.
    virtual Status allow_dir(Which scope, const std::string& path, bool recursive) = 0;
};

class PathScope {
public:
    // Whether a path already in normal form is inside the scope; a poisoned lock allows nothing.
    bool contains(const std::string& normal);

    void set_framework_scopes(std::shared_ptr<FrameworkScopes> scopes);
    std::shared_ptr<FrameworkScopes> framework_scopes() const;

private:
    friend void scope_allow_dir(PathScope& scope, std::string_view path);
    friend void scope_allow_file(PathScope& scope, std::string_view path);
    void insert(std::set<std::string, ComponentLess>& set, std::string_view path);

    // Lock order: the two locks are never held together.
    PoisonMutex mutex_;
    std::set<std::string, ComponentLess> allowed_files_; // guarded by mutex_
    std::set<std::string, ComponentLess> allowed_dirs_;  // guarded by mutex_

    // Separate from mutex_ so that the framework's scopes are reached without holding it.
    mutable std::mutex framework_mutex_;
    std::shared_ptr<FrameworkScopes> framework_scopes_; // guarded by framework_mutex_
};

// Adds the normal form of a folder, which then covers its whole subtree. A poisoned lock or a
// path that cannot be resolved makes it do nothing.
void scope_allow_dir(PathScope& scope, std::string_view path);
// Adds the normal form of a single file, matched exactly; does nothing where scope_allow_dir
// does nothing.
void scope_allow_file(PathScope& scope, std::string_view path);

// The real path of an existing path (every link, "." and ".." resolved), or nullopt.
std::optional<std::string> real_path(std::string_view path);

// The path made absolute against the current folder; unchanged when it is absolute already or
// the current folder cannot be read.
std::string absolute_form(std::string_view path);

// The normal form in which the scope stores and compares paths: every symbolic link on the way
// resolved, "." and ".." applied to what the links lead to, as the kernel does, and a tail that
// does not exist yet kept as written (it holds no link, since none of it exists). Fails, with
// the system error text, when an entry on the way cannot be read for any other reason than its
// absence (a path too long, a folder that may not be searched) or the links form a loop: where
// such a path leads is unknown, and a guess could lie outside. Only a relative path whose
// current folder cannot be read is merely cleaned up lexically.
Result<std::string> normalize_scope_path(std::string_view path);

// The display form of a path: "\\?\UNC\srv\share" becomes "\\srv\share", "\\?\C:\x" becomes
// "C:\x", anything else is returned unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// "путь содержит нулевой байт: " and the path when it holds a NUL character, which the C
// library would take for the end of the path; success otherwise. Every command that takes a
// path from the page calls it (ensure_path_allowed does).
Status refuse_nul(std::string_view path);

// The check of every guarded file command: success, or "путь вне разрешённой области: "
// followed by the path exactly as passed. A path holding NUL is refused by refuse_nul.
Status ensure_path_allowed(PathScope& scope, std::string_view path);

// For a command that acts on the entry at path itself (a final link is the entry, not what it
// leads to): ensure_path_allowed, then the entry's resolved path, which must lie in the scope
// too. The command acts on this path, never on the text: a system call would apply ".." after
// a link differently from a trash or file library that resolves ".." by the text.
Result<std::filesystem::path> admit_entry(PathScope& scope, std::string_view path);

// The refusal text of ensure_path_allowed for a path.
std::string outside_scope_text(std::string_view path);

} // namespace vexil::files
