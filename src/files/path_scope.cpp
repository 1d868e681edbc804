/*
 * Decides whether a path may be reached by comparing resolved forms. scope_allow_dir and
 * scope_allow_file resolve a path and store the result; ensure_path_allowed resolves the requested
 * path the same way and asks contains about it. Both sides must pass through normalize_scope_path,
 * or a link or ".." would make one place look like two. A path that cannot be resolved, or a
 * poisoned lock, ends in refusal.
 */
#include "files/path_scope.hpp"

#include "base/path_parts.hpp"
#include "base/real_path.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unistd.h>
#include <vector>

namespace vexil::files {

namespace {

std::optional<std::string> current_folder() {
    // With a null buffer and size 0 the C library allocates the result itself, so it has to be
    // freed here once copied.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    std::string out(cwd);
    std::free(cwd);
    return out;
}

} // namespace

std::optional<std::string> real_path(std::string_view path) {
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string absolute_form(std::string_view path) {
    if (!path.empty() && path.front() == '/') return std::string(path);
    auto cwd = current_folder();
    if (!cwd) return std::string(path);
    std::string out = *cwd;
    // The root folder already ends in a separator: from "/" the path "a" becomes "/a", from
    // "/home" it becomes "/home/a".
    if (out.back() != '/') out += '/';
    out += path;
    return out;
}

bool ComponentLess::operator()(const std::string& a, const std::string& b) const {
    const auto ca = path_components(a);
    const auto cb = path_components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool component_prefix(std::string_view dir, std::string_view path) {
    const auto cd = path_components(dir);
    const auto cp = path_components(path);
    // The size test must come first, since std::equal reads as many components from cp as cd
    // holds. "/a/b" covers "/a/b/c" but not "/a/bc", because "b" and "bc" differ as whole
    // components.
    return cd.size() <= cp.size() && std::equal(cd.begin(), cd.end(), cp.begin());
}

void PathScope::insert(std::set<std::string, ComponentLess>& set, std::string_view path) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    // What cannot be resolved is not added: its text would not say where it leads.
    if (auto normal = normalize_scope_path(path)) set.insert(std::move(*normal));
}

void scope_allow_dir(PathScope& scope, std::string_view path) {
    scope.insert(scope.allowed_dirs_, path);
}

void scope_allow_file(PathScope& scope, std::string_view path) {
    scope.insert(scope.allowed_files_, path);
}

bool PathScope::contains(const std::string& normal) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return false;
    if (allowed_files_.count(normal) != 0) return true;
    return std::any_of(allowed_dirs_.begin(), allowed_dirs_.end(),
                       [&](const std::string& dir) { return component_prefix(dir, normal); });
}

void PathScope::set_framework_scopes(std::shared_ptr<FrameworkScopes> scopes) {
    std::lock_guard lock(framework_mutex_);
    framework_scopes_ = std::move(scopes);
}

std::shared_ptr<FrameworkScopes> PathScope::framework_scopes() const {
    std::lock_guard lock(framework_mutex_);
    return framework_scopes_;
}

Result<std::string> normalize_scope_path(std::string_view path) {
    // A relative path with no current folder to count from can only be cleaned up lexically.
    if (path.empty() || path.front() != '/') {
        if (!current_folder()) return normalize_lexically(path);
    }
    auto real = resolve_real_path(path, FinalLink::follow);
    if (!real) return fail(real);
    return real->string();
}

std::string strip_verbatim_prefix(std::string_view path) {
    constexpr std::string_view unc = "\\\\?\\UNC\\";
    constexpr std::string_view verbatim = "\\\\?\\";
    if (path.substr(0, unc.size()) == unc) return "\\\\" + std::string(path.substr(unc.size()));
    // The prefix takes indexes 0 to 3, so in "\\?\C:\x" the drive letter is at 4 and the colon at
    // 5; the size test keeps path[5] in range. Other verbatim forms have no colon there and stay
    // whole.
    if (path.size() >= 6 && path.substr(0, verbatim.size()) == verbatim && path[5] == ':')
        return std::string(path.substr(verbatim.size()));
    return std::string(path);
}

Status refuse_nul(std::string_view path) {
    if (path.find('\0') == std::string_view::npos) return {};
    return error("путь содержит нулевой байт: " + std::string(path));
}

std::string outside_scope_text(std::string_view path) {
    return "путь вне разрешённой области: " + std::string(path);
}

Status ensure_path_allowed(PathScope& scope, std::string_view path) {
    if (auto nul = refuse_nul(path); !nul) return nul;
    // Computed before the lock is taken: it reads the file system.
    const auto normal = normalize_scope_path(path);
    // A path that fails to resolve gets the same refusal as one outside; the system error is not
    // passed on.
    if (normal && scope.contains(*normal)) return {};
    return error(outside_scope_text(path));
}

Result<std::filesystem::path> admit_entry(PathScope& scope, std::string_view path) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return fail(allowed);
    // The check above followed a final link, this one keeps it, so both ends must be in scope.
    // With only /in allowed, a link /in/l to /out/f fails the first check, and a link /out/l to
    // /in/f passes it but fails here.
    auto entry = resolve_real_path(path, FinalLink::keep);
    if (!entry || !scope.contains(entry->string())) return error(outside_scope_text(path));
    return entry;
}

} // namespace vexil::files
