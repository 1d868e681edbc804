/*
 * Grants access to one picked path: it is checked, normalized and looked up on disk, then added to
 * the PathScope and, when there are framework scopes, to both of those. The refusals of a blank
 * path, a NUL, a failed normalization or an unwanted folder come before any scope is changed. A
 * framework refusal comes after the PathScope was widened, and that widening stays.
 */
#include "files/allow_path.hpp"

#include <sys/stat.h>
#include <vector>

#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vexil::files {

namespace {

// Widens both framework scopes by one path, the asset protocol first; the first refusal ends it.
Status widen_framework(FrameworkScopes& scopes, const std::string& path, bool is_dir,
                       bool recursive) {
    for (auto which :
         {FrameworkScopes::Which::asset_protocol, FrameworkScopes::Which::file_access}) {
        Status r =
            is_dir ? scopes.allow_dir(which, path, recursive) : scopes.allow_file(which, path);
        if (!r) return error(lossy_utf8(path) + ": " + r.error());
    }
    return {};
}

} // namespace

// Decodes just enough UTF-8 to test each character: E3 80 80 gives 3 << 12 = U+3000, a space three
// bytes wide. A byte that starts no complete two- or three-byte sequence counts as U+FFFD, which
// is not white space, so the text is not blank.
bool unicode_blank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Every white-space character outside ASCII is two or three bytes long.
        char32_t cp = c < 0x80 ? c : 0xFFFD;
        std::size_t width = 1;
        if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            width = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            width = 3;
        }
        if (!is_white_space(cp)) return false;
        i += width;
    }
    return true;
}

Result<Json> allow_path(PathScope& scope, const std::string& path, bool recursive, bool file_only) {
    if (unicode_blank(path)) return error("пустой путь");
    if (auto nul = refuse_nul(path); !nul) return fail(nul);
    auto resolved = normalize_scope_path(path);
    if (!resolved) return error(lossy_utf8(path) + ": " + resolved.error());
    const std::string normal = std::move(*resolved);

    struct ::stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
    // read, or does not exist yet, is allowed as a file.
    const bool is_dir = ::stat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (is_dir && file_only) return error("это папка");
    if (is_dir)
        scope_allow_dir(scope, normal);
    else
        scope_allow_file(scope, normal);

    if (auto framework = scope.framework_scopes()) {
        std::vector<std::string> targets;
        const ComponentLess less;
        // The path as given is added too when it differs from the normal form by ComponentLess; if
        // neither orders before the other they are equal, and one target is enough.
        if (less(path, normal) || less(normal, path)) targets.push_back(path);
        targets.push_back(normal);
        for (const std::string& target : targets) {
            if (auto r = widen_framework(*framework, target, is_dir, recursive); !r) return fail(r);
        }
    }

    Json out = Json::object();
    out["isDir"] = is_dir;
    out["canonical"] = strip_verbatim_prefix(lossy_utf8(normal));
    return out;
}

} // namespace vexil::files
