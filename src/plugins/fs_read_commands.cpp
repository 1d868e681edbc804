// exists, stat, lstat, read_dir, read_file, read_text_file, read_text_file_lines(_next), size.
#include "plugins/fs_commands.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_ops.hpp"
#include "base/open_real.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/folder_walk.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

// Whole milliseconds, the rest of the nanoseconds cut off: 12 s and 345678901 ns give 12345. The
// widening comes before the multiplication, so that the product is computed in 64 bits. tv_nsec
// counts forward even before the epoch, so -1 s and 500000000 ns give -500.
std::int64_t millis(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Json file_info(const struct stat& st) {
    Json out = Json::object();
    out["isFile"] = S_ISREG(st.st_mode);
    out["isDirectory"] = S_ISDIR(st.st_mode);
    out["isSymlink"] = S_ISLNK(st.st_mode);
    out["size"] = static_cast<std::uint64_t>(st.st_size);
    out["mtime"] = millis(st.st_mtim);
    out["atime"] = millis(st.st_atim);
    // struct stat carries no creation time; the key stays in the answer with null.
    out["birthtime"] = nullptr;
    // True only when owner, group and others all lack the write bit: 0444 gives true, 0644 false.
    // It does not tell whether this process may write.
    out["readonly"] = (st.st_mode & 0222) == 0;
    out["fileAttributes"] = nullptr;
    out["dev"] = static_cast<std::uint64_t>(st.st_dev);
    out["ino"] = static_cast<std::uint64_t>(st.st_ino);
    // The file type bits stay in: a regular file with permissions 0644 gives 0100644, which is
    // 33188 in decimal.
    out["mode"] = static_cast<std::uint32_t>(st.st_mode);
    out["nlink"] = static_cast<std::uint64_t>(st.st_nlink);
    out["uid"] = static_cast<std::uint32_t>(st.st_uid);
    out["gid"] = static_cast<std::uint32_t>(st.st_gid);
    out["rdev"] = static_cast<std::uint64_t>(st.st_rdev);
    out["blksize"] = static_cast<std::uint64_t>(st.st_blksize);
    out["blocks"] = static_cast<std::uint64_t>(st.st_blocks);
    return out;
}

// The whole regular file that the scope admits for asked.
Result<Bytes> read_all(const FsScope& scope, const AskedPath& asked) {
    auto real = admitted(scope, asked, FinalLink::follow);
    if (!real) return fail(real);
    auto fd = open_regular(*real, O_RDONLY, 0, asked.shown);
    if (!fd) return fail(fd);
    Bytes out;
    // The error text is built from errno before fd is closed on the way out, as closing could
    // change errno.
    if (read_to_end(fd->get(), out) != 0) return error(path_error(asked.shown));
    return out;
}

// The metadata of real, reached without any link: a final link is the entry itself when kept,
// and otherwise (a folder swapped for a link after the check) reaches nothing.
bool stat_real(const fs::path& real, FinalLink link, struct stat& st) {
    // O_PATH needs no read permission on the file and does not wait on a FIFO. Together with
    // O_NOFOLLOW it yields a descriptor for the link itself, which fstat then describes. Callers
    // build their error text from errno when this returns false.
    const UniqueFd fd = open_real(real, O_PATH | (link == FinalLink::keep ? O_NOFOLLOW : 0));
    return fd && ::fstat(fd.get(), &st) == 0;
}

// Total bytes below a folder (links not followed), or of one file. Entries the scope does not
// admit are left out, so that the answer tells nothing of what a deny entry keeps out.
Result<std::uint64_t> total_size(const FsScope& scope, const fs::path& path,
                                 std::string_view shown) {
    // The same descriptor serves the type check and the walk, so the folder that is walked is the
    // one that was checked. path only gives the entries their names for the scope check.
    const UniqueFd fd = open_real(path, O_PATH);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return error(path_error(shown));
    if (!S_ISDIR(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t total = 0;
    const WalkEnd end =
        walk_below(fd.get(), path, [&](const fs::path& entry, const struct stat& est) {
            // A refused folder drops out with its whole subtree, even where a path further down
            // would be admitted. With files of 100 and 50 bytes beside a refused folder holding
            // 900, the total is 150.
            if (!scope.admit(entry.string(), FinalLink::keep)) return Walk::skip;
            // Folders add nothing for themselves, and a link adds its own size, not its target's.
            // A file with two hard links below the folder counts twice.
            if (!S_ISDIR(est.st_mode)) total += static_cast<std::uint64_t>(est.st_size);
            return Walk::go_on;
        });
    // One unreadable folder fails the whole command rather than giving a sum that is too small.
    // The visitor never answers stop, so the only other ending is done.
    if (end == WalkEnd::failed) return error(path_error(shown));
    return total;
}

// A text file read line by line for read_text_file_lines_next.
class LineReader final : public Resource {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}
    ~LineReader() override { std::fclose(file_); }

    // The next line without its line break ("\n" or "\r\n"), or none at the end.
    Result<std::optional<std::string>> next() {
        // Calls for one reader can run at once on the pool; the lock keeps their bytes from
        // mixing, and each call gets a whole line.
        std::lock_guard lock(mutex_);
        std::string line;
        // An int, since a char could not tell the byte 0xFF from EOF.
        int c;
        // Tells an empty line from the end: "a\n\nb" gives "a", "", "b" and then none, while "a\n"
        // gives "a" and then none.
        bool any = false;
        while ((c = std::fgetc(file_)) != EOF) {
            any = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        // Comes before the end check, so a line cut short by a read error is not passed off as
        // complete. The stream's error flag is not cleared, so later calls fail too.
        if (std::ferror(file_)) return error(last_sys_error_text());
        if (!any) return std::optional<std::string>();
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Converted only once the line is complete, so no multi-byte character is split; the byte
        // "\n" never occurs inside one.
        return std::optional<std::string>(lossy_utf8(line));
    }

private:
    std::mutex mutex_;
    std::FILE* file_; // guarded by mutex_
};

// A command of one path argument, read with its baseDir option; its work runs on the blocking
// pool, so that a large file never holds up the thread that delivers calls.
using PathWork = std::function<Reply(const FsScope&, const AskedPath&)>;
// The outer handler reads the argument while inv is still at hand, and a bad one ends the command
// there. The returned work holds its own copies and a share of the scope, so it does not depend on
// inv.
void add_path_command(CommandTable& t, const char* command, SharedFsScope scope, PathWork work) {
    t.add(fs_command_name(command), Runs::pool, [scope, work](Invocation& inv) -> Next {
        return Work([scope, work, asked = asked_path(inv, "path")] { return work(*scope, asked); });
    });
}

} // namespace

void add_fs_read_commands(CommandTable& t, SharedFsScope scope) {
    add_path_command(t, "exists", scope, [](const FsScope& scope, const AskedPath& asked) -> Reply {
        auto real = admitted(scope, asked, FinalLink::follow);
        if (!real) return fail(real);
        // A failed open of any kind answers false, while a refusal by the scope is an error.
        // O_PATH lets a file without read permission count as existing.
        return Json(static_cast<bool>(open_real(*real, O_PATH)));
    });
    // The same link value goes to the scope check and to the lookup, so the entry described is the
    // one that was admitted.
    for (const auto& [command, link] :
         {std::pair{"stat", FinalLink::follow}, std::pair{"lstat", FinalLink::keep}}) {
        add_path_command(t, command, scope,
                         [link](const FsScope& scope, const AskedPath& asked) -> Reply {
                             auto real = admitted(scope, asked, link);
                             if (!real) return fail(real);
                             struct stat st {};
                             if (!stat_real(*real, link, st)) return error(path_error(asked.shown));
                             return file_info(st);
                         });
    }
    add_path_command(t, "read_dir", scope,
                     [](const FsScope& scope, const AskedPath& asked) -> Reply {
                         auto real = admitted(scope, asked, FinalLink::follow);
                         if (!real) return fail(real);
                         const UniqueFd fd = open_real(*real, O_PATH | O_DIRECTORY);
                         Json out = Json::array();
                         // Answering skip for each entry keeps the listing to one level; go_on
                         // would list the whole tree flat, by bare names.
                         const auto list = [&](const fs::path& entry, const struct stat& st) {
                             Json e = Json::object();
                             e["name"] = lossy_utf8(entry.filename().string());
                             e["isDirectory"] = S_ISDIR(st.st_mode);
                             e["isFile"] = S_ISREG(st.st_mode);
                             e["isSymlink"] = S_ISLNK(st.st_mode);
                             out.push_back(std::move(e));
                             return Walk::skip;
                         };
                         if (!fd || walk_below(fd.get(), *real, list) == WalkEnd::failed)
                             return error(path_error(asked.shown));
                         return out;
                     });
    add_path_command(t, "read_file", scope,
                     [](const FsScope& scope, const AskedPath& asked) -> Reply {
                         return to_reply(read_all(scope, asked));
                     });
    add_path_command(
        t, "read_text_file", scope, [](const FsScope& scope, const AskedPath& asked) -> Reply {
            auto bytes = read_all(scope, asked);
            if (!bytes) return fail(bytes);
            return Json(lossy_utf8({reinterpret_cast<const char*>(bytes->data()), bytes->size()}));
        });
    t.add(fs_command_name("read_text_file_lines"), Runs::pool, [scope](Invocation& inv) -> Next {
        return Work([scope, asked = asked_path(inv, "path"), app = inv.call().app]() -> Reply {
            auto real = admitted(*scope, asked, FinalLink::follow);
            if (!real) return fail(real);
            auto fd = open_regular(*real, O_RDONLY, 0, asked.shown);
            if (!fd) return fail(fd);
            // Until fdopen succeeds the descriptor still belongs to fd, which closes it on
            // failure. The release has to come after that check: earlier it would leak the
            // descriptor, and without it both owners would close it.
            std::FILE* file = ::fdopen(fd->get(), "r");
            if (file == nullptr) return error(path_error(asked.shown));
            fd->release(); // the stream owns it now
            // No line is read yet; the page gets the id and passes it as "rid" for each next line.
            return Json(resource_table(*app).add(std::make_shared<LineReader>(file)));
        });
    });
    t.add(fs_command_name("read_text_file_lines_next"), Runs::pool, [](Invocation& inv) -> Next {
        const ResourceId rid = inv.u32("rid");
        return Work([rid, app = inv.call().app]() -> Reply {
            auto reader = resource_table(*app).get<LineReader>(rid);
            if (!reader) return fail(reader);
            auto line = (*reader)->next();
            if (!line) return fail(line);
            // null marks the end and "" an empty line. Reaching the end does not close the reader
            // here; it stays in the table.
            return *line ? Json(**line) : Json(nullptr);
        });
    });
    add_path_command(t, "size", scope, [](const FsScope& scope, const AskedPath& asked) -> Reply {
        auto real = admitted(scope, asked, FinalLink::follow);
        if (!real) return fail(real);
        return to_reply(total_size(scope, *real, asked.shown));
    });
}

} // namespace vexil::plugins
