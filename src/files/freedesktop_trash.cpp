// move_to_trash after the freedesktop.org Trash specification, on folder handles: the item is
// renamed (never copied) from its folder's handle into a trash folder on the same file system,
// which is reached without passing a symbolic link below its top.
#include "base/file_ops.hpp"
#include "base/open_real.hpp"
#include "base/paths.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/trash.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexil::files {

namespace {

// A trash's two folders, and the folder that the records' paths are relative to (empty for
// the home trash, whose records hold absolute paths).
struct TrashDirs {
    UniqueFd files;
    UniqueFd info;
    std::string top;
};

Error failure(const std::string& what, int err) {
    return Error{lossy_utf8(what) + ": " + sys_error_text(err)};
}

// The folder name inside the folder open on at, made (0700) when missing, reached without a
// link.
UniqueFd own_subdir(int at, const std::string& name) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
    return open_real_at(at, name, O_PATH | O_DIRECTORY);
}

Result<TrashDirs> trash_dirs(int trash, const std::string& where, std::string top) {
    TrashDirs dirs{own_subdir(trash, "files"), UniqueFd(), std::move(top)};
    if (!dirs.files) return failure(where + "/files", errno);
    dirs.info = own_subdir(trash, "info");
    if (!dirs.info) return failure(where + "/info", errno);
    return dirs;
}

// $XDG_DATA_HOME/Trash (else ~/.local/share/Trash): the data home's own links are the user's
// choice and are followed; from there on nothing is a link.
Result<TrashDirs> home_trash(dev_t& dev) {
    auto data_home = PathResolver("").data_home();
    if (!data_home) return fail(data_home);
    const std::string where = (*data_home / "Trash").string();
    auto real = normalize_scope_path(where);
    if (!real) return error(lossy_utf8(where) + ": " + real.error());
    const UniqueFd trash = open_real_dirs(*real, 0700);
    if (!trash) return failure(where, errno);
    struct ::stat st {};
    if (::fstat(trash.get(), &st) != 0) return failure(where, errno);
    dev = st.st_dev;
    return trash_dirs(trash.get(), where, "");
}

// Undoes the octal escapes (\040 for a space and the like) of a mount table's field.
std::string unescape_mount_field(const std::string& field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mount point of the file system dev that holds path: the longest mount point of the
// mount table ("/proc/mounts", else "/etc/mtab") that is path or one of its folders and lies
// on dev.
std::optional<std::string> mount_point_of(const std::string& path, dev_t dev) {
    std::ifstream table("/proc/mounts");
    if (!table) table.open("/etc/mtab");
    std::optional<std::string> best;
    std::string device, point, rest;
    while (table >> device >> point && std::getline(table, rest)) {
        point = unescape_mount_field(point);
        if (!component_prefix(point, path) || (best && best->size() >= point.size())) continue;
        struct ::stat st {};
        if (::stat(point.c_str(), &st) == 0 && st.st_dev == dev) best = point;
    }
    return best;
}

// The trash at the top of a mount: $top/.Trash/$uid when ".Trash" is a real folder with the
// sticky bit, else $top/.Trash-$uid; either must be a real folder of this user.
Result<TrashDirs> top_trash(const std::string& top) {
    const UniqueFd top_fd = open_real(top, O_PATH | O_DIRECTORY);
    if (!top_fd) return failure(top, errno);
    const uid_t uid = ::getuid();
    const std::string user = std::to_string(uid);
    const std::string base = top == "/" ? "" : top;
    const auto mine = [&](const UniqueFd& fd) {
        struct ::stat st {};
        return fd && ::fstat(fd.get(), &st) == 0 && st.st_uid == uid;
    };
    struct ::stat shared_st {};
    if (::fstatat(top_fd.get(), ".Trash", &shared_st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(shared_st.st_mode) && (shared_st.st_mode & S_ISVTX) != 0) {
        const UniqueFd shared = open_real_at(top_fd.get(), ".Trash", O_PATH | O_DIRECTORY);
        if (shared) {
            const UniqueFd trash = own_subdir(shared.get(), user);
            if (mine(trash)) return trash_dirs(trash.get(), base + "/.Trash/" + user, top);
        }
    }
    const std::string name = ".Trash-" + user;
    const UniqueFd trash = own_subdir(top_fd.get(), name);
    if (!trash) return failure(base + "/" + name, errno);
    if (!mine(trash)) return failure(base + "/" + name, EPERM);
    return trash_dirs(trash.get(), base + "/" + name, top);
}

// The name in the trash for the n-th try (1-based): the entry's name, then name.2, name.3, ...
// cut at a character boundary so that the record's name fits the 255-byte limit.
std::string trash_name(const std::string& name, int n) {
    const std::string suffix = n == 1 ? "" : std::string(".").append(std::to_string(n));
    const std::size_t limit = 255 - std::string(".trashinfo").size() - suffix.size();
    std::size_t cut = std::min(name.size(), limit);
    if (cut < name.size()) {
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
    }
    return name.substr(0, cut) + suffix;
}

// Writes the record under a free name and renames the entry next to it; 0 or the errno.
int move_into(const TrashDirs& trash, int dir_fd, const std::string& name,
              const std::string& real_path) {
    std::string path = real_path;
    if (!trash.top.empty()) {
        // The top of a mount cannot move anywhere; below it, the record keeps the path from it.
        if (path.size() <= trash.top.size()) return EBUSY;
        path = path.substr(trash.top == "/" ? 1 : trash.top.size() + 1);
    }
    const std::string record = trash_info_text(path, std::time(nullptr));
    constexpr int kTries = 10000;
    for (int n = 1; n <= kTries; ++n) {
        const std::string candidate = trash_name(name, n);
        const std::string info = candidate + ".trashinfo";
        // The record claims the name first, as the Trash rules say: a record that exists
        // already belongs to another item, whether or not its file is there.
        const UniqueFd fd = open_real_at(trash.info.get(), info, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (!fd && errno == EEXIST) continue;
        if (!fd) return errno;
        int e = write_all(fd.get(), record);
        if (e == 0 && ::renameat2(dir_fd, name.c_str(), trash.files.get(), candidate.c_str(),
                                  RENAME_NOREPLACE) == 0)
            return 0;
        if (e == 0) e = errno;
        ::unlinkat(trash.info.get(), info.c_str(), 0);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

} // namespace

std::string trash_info_text(std::string_view path, std::time_t deleted) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text = "[Trash Info]\nPath=";
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            text += ch;
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    std::tm local{};
    ::localtime_r(&deleted, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return text + "\nDeletionDate=" + date + "\n";
}

Status move_to_trash(int dir_fd, const std::string& name, const std::string& real_path) {
    struct ::stat item {};
    if (::fstatat(dir_fd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(real_path, errno);
    dev_t home_dev = 0;
    auto home = home_trash(home_dev);
    if (!home) return fail(home);
    if (home_dev == item.st_dev) {
        // A folder mounted twice (a bind mount) shares its device yet refuses the rename.
        const int e = move_into(*home, dir_fd, name, real_path);
        if (e == 0) return {};
        if (e != EXDEV) return failure(real_path, e);
    }
    const std::optional<std::string> top = mount_point_of(real_path, item.st_dev);
    if (!top) return error(lossy_utf8(real_path) + ": no trash on its file system");
    auto trash = top_trash(*top);
    if (!trash) return fail(trash);
    if (const int e = move_into(*trash, dir_fd, name, real_path)) return failure(real_path, e);
    return {};
}

} // namespace vexil::files
