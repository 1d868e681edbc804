/*
 * Lists folders for the page in two ways: a full listing as sorted JSON records, and the paths of
 * a file's neighbours with given extensions. Both ask the path scope first, then walk the folder
 * through one open handle and resolve entry types relative to it. The full listing is sorted
 * before it is cut to its limit and says how many entries it left out; the neighbours come in the
 * order the folder yields them, and the walk stops at the limit.
 */
#include "files/dir_listing.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path_parts.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/file_info.hpp"
#include "files/unicode_lower.hpp"

namespace vexil::files {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens a folder for listing, close-on-exec; null with errno set on failure.
DirHandle open_dir(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // this function's to close.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) ::close(fd);
    return DirHandle(dir);
}

// The file type of an entry, with symbolic links followed: S_IFDIR, S_IFREG, ... or 0 when
// it cannot be read (a dangling link among them).
mode_t entry_type(DIR* dir, const dirent* entry) {
    // The descriptor is borrowed from the stream and must not be closed here. It lets fstatat take
    // the bare entry name.
    const int fd = ::dirfd(dir);
    struct ::stat st {};
    switch (entry->d_type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return ::fstatat(fd, entry->d_name, &st, 0) == 0 ? st.st_mode & S_IFMT : 0;
    // Some file systems do not fill in d_type. The entry itself is then read first, and a link is
    // followed in a second step.
    case DT_UNKNOWN:
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        if (S_ISLNK(st.st_mode) && ::fstatat(fd, entry->d_name, &st, 0) != 0) return 0;
        return st.st_mode & S_IFMT;
    default: return DTTOIF(entry->d_type);
    }
}

bool dot_or_dot_dot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

struct Record {
    std::string name; // the file-system bytes
    std::string lower;
    bool is_dir = false;
};

// Folders come first, then names without regard to case. The raw bytes settle ties, so "A" stands
// before "a" whatever order the folder yields; std::sort alone would not keep equal records in a
// fixed order.
bool sorted_before(const Record& a, const Record& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.lower != b.lower) return a.lower < b.lower;
    return a.name < b.name;
}

} // namespace

Result<Json> read_dir(PathScope& scope, const std::string& path) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return fail(allowed);
    DirHandle dir = open_dir(path);
    if (!dir) return error(path + ": " + last_sys_error_text());

    std::vector<Record> records;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (dot_or_dot_dot(entry->d_name)) continue;
        Record r;
        r.name = entry->d_name;
        r.lower = unicode_lower(lossy_utf8(r.name));
        r.is_dir = entry_type(dir.get(), entry) == S_IFDIR;
        records.push_back(std::move(r));
    }
    std::sort(records.begin(), records.end(), sorted_before);
    // The comparison comes first because the sizes are unsigned and a short list would wrap
    // around. If the limit were 100, 103 records would give 3 omitted, and the last three in
    // sorted order are dropped before the details of any entry are read.
    const std::size_t omitted = records.size() > kReadDirLimit ? records.size() - kReadDirLimit : 0;
    records.resize(records.size() - omitted);

    Json out = Json::array();
    const int fd = ::dirfd(dir.get());
    for (const Record& r : records) {
        struct ::stat st {};
        // Looked up by the raw bytes, as the lossy name may not match a file. Links are followed;
        // a dangling one is still listed, with size 0 and a null time.
        const bool readable = ::fstatat(fd, r.name.c_str(), &st, 0) == 0;
        const std::string name = lossy_utf8(r.name);
        Json entry = Json::object();
        entry["name"] = name;
        entry["path"] = join_path(path, name);
        entry["isDir"] = r.is_dir;
        entry["size"] = readable && !S_ISDIR(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                         : std::uint64_t{0};
        entry["modified"] = readable ? millis_json(st.st_mtim) : Json(nullptr);
        entry["ext"] = r.is_dir ? std::string() : lower_extension(r.name);
        out.push_back(std::move(entry));
    }
    // The cut is told by one extra last element. Its name is empty, which no real entry's can be,
    // and only it has the "omitted" key.
    if (omitted > 0) {
        Json marker = Json::object();
        marker["name"] = "";
        marker["path"] = path + "#omitted";
        marker["isDir"] = false;
        marker["size"] = 0;
        marker["modified"] = nullptr;
        marker["ext"] = "";
        marker["omitted"] = omitted;
        out.push_back(std::move(marker));
    }
    return out;
}

Result<std::vector<std::string>> sibling_files(PathScope& scope, const std::string& path,
                                               const std::vector<std::string>& extensions) {
    if (auto allowed = ensure_path_allowed(scope, path); !allowed) return fail(allowed);
    const PathParts parts = split_path(path);
    // A bare file name has no folder to list and is refused rather than taken as relative to the
    // working directory.
    if (!parts.has_parent || parts.parent.empty()) return error(path + ": нет папки");
    const std::string& folder = parts.parent;

    // Lowered once here, so "JPG" and "jpg" become one entry and each file needs a single lookup.
    std::set<std::string> wanted;
    for (const std::string& ext : extensions)
        wanted.insert(unicode_lower(lossy_utf8(ext)));

    DirHandle dir = open_dir(folder);
    if (!dir) return error(folder + ": " + last_sys_error_text());
    std::vector<std::string> found;
    while (const dirent* entry = ::readdir(dir.get())) {
        // Skips hidden files and, with the same test, "." and "..".
        if (entry->d_name[0] == '.') continue;
        if (wanted.count(lower_extension(entry->d_name)) == 0) continue;
        // Tested after the name, because a link or an unknown type costs a system call. A link to
        // a regular file passes.
        if (entry_type(dir.get(), entry) != S_IFREG) continue;
        found.push_back(join_path(folder, lossy_utf8(entry->d_name)));
        if (found.size() >= kSiblingLimit) break;
    }
    return found;
}

} // namespace vexil::files
