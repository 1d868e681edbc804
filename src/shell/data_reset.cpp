/*
 * Deletes or renames the application's per-user folders according to what stands on disk.
 * reset_app_data takes the marker's path and the folder list from the app_dirs functions and ends
 * with remove_stale_reset_marker; migrate_legacy_dirs works on its own, one base folder at a time.
 * No function reports failure to its caller: problems go to the stream or are passed over.
 */
#include "shell/data_reset.hpp"

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "shell/app_dirs.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::shell {

namespace fs = std::filesystem;

fs::path system_temp_dir(const Environment& env) {
    auto value = env.get("TMPDIR");
    if (value && !value->empty() && (*value)[0] == '/') return *value;
    return "/tmp";
}

bool marker_counts(const fs::path& path, uid_t owner) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner;
}

void reset_app_data(std::string_view identifier, const Environment& env, uid_t owner,
                    std::ostream& err) {
    if (auto marker = reset_marker_path(identifier, env)) {
        const auto folders = existing_app_dirs(identifier, env);
        if (marker_counts(*marker, owner)) {
            // The marker goes last, so a run cut short during deletion leaves it for the next
            // start. A folder that fails does not stop the others, and the marker is still removed
            // afterwards.
            for (const fs::path& folder : folders) {
                std::error_code ec;
                fs::remove_all(folder, ec);
                if (ec)
                    err << "app data reset: " << lossy_utf8(folder.string()) << ": "
                        << sys_error_text(ec.value()) << "\n";
            }
            ::unlink(marker->c_str());
        }
    }
    remove_stale_reset_marker(identifier, env, owner);
}

void remove_stale_reset_marker(std::string_view identifier, const Environment& env, uid_t owner) {
    const fs::path stale = system_temp_dir(env) / (std::string(identifier) + ".reset-data");
    if (marker_counts(stale, owner)) ::unlink(stale.c_str());
}

std::optional<std::string_view> legacy_identifier(std::string_view identifier) {
    if (identifier == "app.thevexil") return "app.vexil.orvane";
    if (identifier == "app.thevexil.dev") return "app.vexil.orvane.dev";
    return std::nullopt;
}

void migrate_legacy_dirs(std::string_view identifier, const Environment& env, std::ostream& err) {
    const auto legacy = legacy_identifier(identifier);
    if (!legacy) return;
    for (const fs::path& base : xdg_base_dirs(env)) {
        const fs::path from = base / *legacy;
        const fs::path to = base / identifier;
        struct stat st {};
        // Data under the current name wins and is never merged. After a successful rename the
        // legacy folder is gone, so later runs pass this base by.
        if (!is_folder(from) || ::stat(to.c_str(), &st) == 0) continue;
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            // Read at once, before other calls can change errno.
            const std::string reason = last_sys_error_text();
            err << "data migration: " << lossy_utf8(base.string()) << ": " << reason << "\n";
        }
    }
}

} // namespace vexil::shell
