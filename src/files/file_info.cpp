/*
 * Turns what stat reports about a path into JSON records. Both commands check the scope before
 * they touch the disk, so a refused path reveals nothing about whether it exists. Times pass
 * through file_time_millis, which yields no value before the epoch, and millis_json shows that as
 * null.
 */
#include "files/file_info.hpp"

#include <limits>
#include <sys/stat.h>

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/unicode_lower.hpp"

namespace vexil::files {

std::optional<std::uint64_t> file_time_millis(const timespec& t) {
    // Must come before the cast below, which would turn a negative second count into a huge
    // positive one.
    if (t.tv_sec < 0) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const auto seconds = static_cast<std::uint64_t>(t.tv_sec);
    const auto millis = static_cast<std::uint64_t>(t.tv_nsec) / 1000000u;
    // Tests by division because the product itself could wrap. In the normal case 1 s and 2500000
    // ns give 1 * 1000 + 2 = 1002, the rest of the millisecond being cut off.
    if (seconds > (kMax - millis) / 1000u) return kMax;
    return seconds * 1000u + millis;
}

Json millis_json(const timespec& t) {
    const auto millis = file_time_millis(t);
    return millis ? Json(*millis) : Json(nullptr);
}

std::string lower_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension; with "a.tar.gz" the last dot counts and
    // the result is "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return {};
    return unicode_lower(ext);
}

Result<Json> stat_path(PathScope& scope, const std::string& path) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return fail(allowed);
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return error(path + ": " + last_sys_error_text());
    const bool dir = S_ISDIR(st.st_mode);
    Json out = Json::object();
    // A folder's st_size describes its own storage and not its contents, so 0 is reported instead.
    out["size"] = dir ? std::uint64_t{0} : static_cast<std::uint64_t>(st.st_size);
    out["modified"] = millis_json(st.st_mtim);
    out["isDir"] = dir;
    // Looks at the write bits of owner, group and others, not at the caller's rights: mode 0444 is
    // readonly, 0644 is not.
    out["readonly"] = (st.st_mode & 0222) == 0;
    return out;
}

Result<Json> path_info(PathScope& scope, const std::string& path) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return fail(allowed);
    std::string canonical;
    // Without a real path, as for an entry that does not exist yet, the canonical form is worked
    // out from the text of the path alone.
    if (auto real = real_path(path))
        canonical = strip_verbatim_prefix(lossy_utf8(*real));
    else
        canonical = lossy_utf8(normalize_lexically(absolute_form(path)));
    struct ::stat st {};
    // Any failure of stat counts as not existing, a dangling link included, since links are
    // followed.
    const bool exists = ::stat(path.c_str(), &st) == 0;
    Json out = Json::object();
    out["exists"] = exists;
    out["isDir"] = exists && S_ISDIR(st.st_mode);
    out["canonical"] = canonical;
    return out;
}

} // namespace vexil::files
