/*
 * Reads one folder level into a vector, taking the folder flag from the directory entry itself
 * where possible to spare a stat for each name.
 */
#include "files/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace vexil::files {

bool list_folder(const std::string& path, std::vector<FolderEntry>& out) {
    out.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return false;
    while (const dirent* d = ::readdir(dir)) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        bool is_dir = d->d_type == DT_DIR;
        // Some file systems leave the type unset, so it is asked for here. Links are not followed,
        // and if the call fails the entry stays in the list as a non-folder.
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(st.st_mode);
        }
        out.push_back({std::string(name), is_dir});
    }
    ::closedir(dir);
    return true;
}

} // namespace vexil::files
