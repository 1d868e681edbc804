#include "maintenance/app_storage_commands.hpp"

#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "shell/app_dirs.hpp"
#include "shell/environment.hpp"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vexil::maintenance {

namespace fs = std::filesystem;

namespace {

std::uint64_t length_of(const struct stat& st) {
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The size of everything below the folder open on fd, which this takes over. The walk goes
// from descriptor to descriptor without recursion, so that a folder swapped for a link while
// it runs is skipped rather than followed and a deep tree cannot exhaust the stack; each level
// holds one descriptor, and a level that cannot be opened counts 0.
std::uint64_t contents_size(int fd) {
    DIR* top = ::fdopendir(fd);
    if (top == nullptr) {
        ::close(fd);
        return 0;
    }
    std::vector<DIR*> open{top};
    std::uint64_t total = 0;
    while (!open.empty()) {
        DIR* folder = open.back();
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            ::closedir(folder);
            open.pop_back();
            continue;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            total += length_of(st);
            continue;
        }
        const int sub = ::openat(::dirfd(folder), entry->d_name,
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        if (DIR* listing = ::fdopendir(sub))
            open.push_back(listing);
        else
            ::close(sub);
    }
    return total;
}

} // namespace

std::uint64_t dir_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return length_of(st);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? 0 : contents_size(fd);
}

Json app_storage_usage(std::string_view identifier) {
    std::uint64_t bytes = 0;
    Json folders = Json::array();
    for (const fs::path& folder :
         shell::existing_app_dirs(identifier, shell::ProcessEnvironment())) {
        bytes += dir_size(folder);
        folders.push_back(lossy_utf8(folder.string()));
    }
    return Json{{"bytes", bytes}, {"folders", std::move(folders)}, {"parts", Json::array()}};
}

Status schedule_app_storage_reset(std::string_view identifier) {
    const auto marker = shell::reset_marker_path(identifier, shell::ProcessEnvironment());
    if (!marker) return error("Could not find the app's data folder");
    const std::string prefix = "Could not schedule the reset: ";
    if (marker->has_parent_path()) {
        if (Status made = shell::create_dir_tree(marker->parent_path()); !made)
            return error(prefix + made.error());
    }
    // A marker left from before, or a link in its place, goes first; the new one must be a
    // plain file of this user, which start-up checks before it deletes anything.
    ::unlink(marker->c_str());
    const int fd =
        ::open(marker->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return error(prefix + last_sys_error_text());
    ::close(fd);
    return {};
}

void register_app_storage_commands(CommandTable& table) {
    // Both walk or write the data folders: on the calling window's lane.
    table.add("app_storage_usage", Runs::window_lane, [](Invocation& inv) -> Next {
        return Work([identifier = inv.app().paths().identifier()]() -> Reply {
            return app_storage_usage(identifier);
        });
    });
    // On success the program restarts; the page that asked is gone by the time an answer could
    // matter.
    table.add("app_storage_reset", Runs::window_lane, [](Invocation& inv) -> Next {
        return Work([app = inv.call().app]() -> Reply {
            Status scheduled = schedule_app_storage_reset(app->paths().identifier());
            if (!scheduled) return fail(scheduled);
            app->restart();
            return Json(nullptr);
        });
    });
    const auto only_on_the_phone = [](Invocation&) -> Next { return error("Only on the phone"); };
    table.add("app_cache_clear", Runs::here, only_on_the_phone);
    table.add("app_files_clear", Runs::here, only_on_the_phone);
}

} // namespace vexil::maintenance
