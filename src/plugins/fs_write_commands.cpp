// mkdir, remove, rename, copy_file, open, write, write_file, write_text_file.
#include "plugins/fs_commands.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_ops.hpp"
#include "base/open_real.hpp"
#include "base/percent_decode.hpp"
#include "base/raw_body.hpp"
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/base_dirs.hpp"
#include "plugins/call_options.hpp"
#include "plugins/folder_walk.hpp"
#include "plugins/remove_tree.hpp"
#include "plugins/resource_table.hpp"

namespace vexil::plugins {

namespace {

mode_t mode_of(const Json& options, mode_t fallback) {
    const Json* v = options.is_object() ? json_member(options, "mode") : nullptr;
    return v != nullptr && v->is_number_unsigned()
               ? static_cast<mode_t>(v->get<std::uint32_t>() & 07777)
               : fallback;
}

// The open flags of the options of open and write_file; the last component is never followed,
// as the path was resolved to its real form already.
int open_flags(const Json& o, bool writing_file) {
    const bool append = option_flag(o, "append", false);
    const bool write = writing_file || append || option_flag(o, "write", false);
    const bool read = !writing_file && option_flag(o, "read", !write);
    int flags = O_CLOEXEC | O_NOFOLLOW;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (option_flag(o, "truncate", writing_file && !append)) flags |= O_TRUNC;
    if (option_flag(o, "create", writing_file)) flags |= O_CREAT;
    if (option_flag(o, "createNew", false)) flags |= O_CREAT | O_EXCL;
    return flags;
}

// A file a page opened; only written to through "write".
class OpenFile final : public Resource {
public:
    explicit OpenFile(UniqueFd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
};

// The body of a raw-body command and the text of one of its headers, percent-decoded: the
// form of write_file, write_text_file and write. Their headers carry the "x-" names that the
// bridge hands on ("x-path", "x-rid", "x-options").
struct BodyCall {
    BodyBytes body;
    std::string header;
    Json options;
};

BodyCall body_call(const Invocation& inv, std::string_view header) {
    auto body = invoke_body_bytes(inv.call().payload);
    if (!body) throw CommandError("unexpected invoke body");
    const Header* h = find_header(inv.call().headers, header);
    if (h == nullptr) throw CommandError("missing " + std::string(header) + " header");
    Json options = Json::object();
    if (const Header* o = find_header(inv.call().headers, "x-options"))
        if (auto parsed = parse_json(o->value)) options = std::move(*parsed);
    return {std::move(*body), percent_decode(h->value), std::move(options)};
}

// write_file and write_text_file: the body replaces or extends the file of the x-path header.
Work write_file(SharedFsScope scope, const Invocation& inv) {
    BodyCall call = body_call(inv, "x-path");
    auto joined = with_base_dir(inv.app().paths(), call.header, call.options);
    if (!joined) throw CommandError(joined.error());
    return [scope, call = std::move(call), joined = std::move(*joined)]() -> Reply {
        auto real = scope->admit(joined.string(), FinalLink::follow);
        if (!real) return fail(real);
        auto fd = open_regular(*real, open_flags(call.options, true), mode_of(call.options, 0666),
                               call.header);
        if (!fd) return fail(fd);
        if (write_all(fd->get(), call.body.span()) != 0) return error(path_error(call.header));
        return Json(nullptr);
    };
}

// Made inside its parent folder's handle (with the missing folders on the way when recursive),
// reached without passing through any link.
Status make_dir(const fs::path& path, mode_t mode, bool recursive) {
    if (recursive) {
        if (!open_real_dirs(path, mode)) return error(path_error(path.string()));
        return {};
    }
    const UniqueFd parent = open_parent(path);
    if (!parent || ::mkdirat(parent.get(), path.filename().c_str(), mode) != 0)
        return error(path_error(path.string()));
    return {};
}

Status copy_contents(const fs::path& from, const fs::path& to, std::string_view shown_from,
                     std::string_view shown_to) {
    auto in = open_regular(from, O_RDONLY, 0, shown_from);
    if (!in) return fail(in);
    struct stat st {};
    if (::fstat(in->get(), &st) != 0) return error(path_error(shown_from));
    // Emptied only once it is known not to be the source itself, which holds what it should.
    auto out = open_regular(to, O_WRONLY | O_CREAT, st.st_mode & 07777, shown_to);
    if (!out) return fail(out);
    struct stat out_st {};
    if (::fstat(out->get(), &out_st) != 0) return error(path_error(shown_to));
    if (out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino) return {};
    if (::ftruncate(out->get(), 0) != 0) return error(path_error(shown_to));
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in->get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return error(path_error(shown_from));
        if (n == 0) return {};
        const std::span<const std::uint8_t> piece(buf, static_cast<std::size_t>(n));
        if (write_all(out->get(), piece) != 0) return error(path_error(shown_to));
    }
}

// A folder is moved or removed whole only when the scope admits everything below it: otherwise
// removing or renaming a parent would reach what a deny entry keeps out (moving the data folder
// into the temporary folder would make the web views' cookies readable there).
Status ensure_subtree_admitted(const FsScope& scope, const fs::path& real, std::string_view shown) {
    const UniqueFd folder = open_real(real, O_PATH | O_DIRECTORY | O_NOFOLLOW);
    // Not a folder (a link to one included): nothing lies below it.
    if (!folder && (errno == ENOTDIR || errno == ELOOP || errno == ENOENT)) return {};
    if (!folder) return error(path_error(shown));
    const WalkEnd end =
        walk_below(folder.get(), real, [&](const fs::path& entry, const struct stat&) {
            return scope.admit(entry.string(), FinalLink::keep) ? Walk::go_on : Walk::stop;
        });
    if (end == WalkEnd::stopped) return error(forbidden_path_text(shown));
    if (end == WalkEnd::failed) return error(path_error(shown));
    return {};
}

// A command whose work runs on the blocking pool, so that a large file never holds up the thread
// that delivers calls.
void add_pooled(CommandTable& t, const char* command, Handler handler) {
    t.add(fs_command_name(command), Runs::pool, std::move(handler));
}

// A command of two path arguments, read in this order; its work gets both.
using TwoPathWork = std::function<Reply(const FsScope&, const AskedPath&, const AskedPath&)>;
void add_two_paths(CommandTable& t, const char* command, const char* first, const char* second,
                   SharedFsScope scope, TwoPathWork work) {
    add_pooled(t, command, [first, second, scope, work](Invocation& inv) -> Next {
        AskedPath a = asked_path(inv, first);
        AskedPath b = asked_path(inv, second);
        return Work(
            [scope, work, a = std::move(a), b = std::move(b)] { return work(*scope, a, b); });
    });
}

} // namespace

void add_fs_write_commands(CommandTable& t, SharedFsScope scope) {
    add_pooled(t, "mkdir", [scope](Invocation& inv) -> Next {
        AskedPath asked = asked_path(inv, "path");
        return Work([scope, asked = std::move(asked), o = call_options(inv)]() -> Reply {
            auto real = admitted(*scope, asked, FinalLink::keep);
            if (!real) return fail(real);
            return to_reply(make_dir(*real, mode_of(o, 0777), option_flag(o, "recursive", false)));
        });
    });
    add_pooled(t, "remove", [scope](Invocation& inv) -> Next {
        AskedPath asked = asked_path(inv, "path");
        const bool recursive = option_flag(call_options(inv), "recursive", false);
        return Work([scope, asked = std::move(asked), recursive]() -> Reply {
            auto admitted_path = admitted(*scope, asked, FinalLink::keep);
            if (!admitted_path) return fail(admitted_path);
            const fs::path& real = *admitted_path;
            const std::string& shown = asked.shown;
            const UniqueFd parent = open_parent(real);
            const std::string entry = real.filename().string();
            struct stat st {};
            if (!parent || ::fstatat(parent.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return error(path_error(shown));
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(parent.get(), entry.c_str(), 0) != 0)
                    return error(path_error(shown));
            } else if (recursive) {
                if (Status whole = ensure_subtree_admitted(*scope, real, shown); !whole)
                    return fail(whole);
                if (!remove_tree(real)) return error(path_error(shown));
            } else if (::unlinkat(parent.get(), entry.c_str(), AT_REMOVEDIR) != 0) {
                return error(path_error(shown));
            }
            return Json(nullptr);
        });
    });
    add_two_paths(
        t, "rename", "oldPath", "newPath", scope,
        [](const FsScope& scope, const AskedPath& old_path, const AskedPath& new_path) -> Reply {
            auto from = admitted(scope, old_path, FinalLink::keep);
            if (!from) return fail(from);
            auto to = admitted(scope, new_path, FinalLink::keep);
            if (!to) return fail(to);
            if (Status whole = ensure_subtree_admitted(scope, *from, old_path.shown); !whole)
                return fail(whole);
            const UniqueFd from_parent = open_parent(*from);
            const UniqueFd to_parent = open_parent(*to);
            if (!from_parent || !to_parent ||
                ::renameat(from_parent.get(), from->filename().c_str(), to_parent.get(),
                           to->filename().c_str()) != 0)
                return error(path_error(old_path.shown));
            return Json(nullptr);
        });
    add_two_paths(
        t, "copy_file", "fromPath", "toPath", scope,
        [](const FsScope& scope, const AskedPath& from_path, const AskedPath& to_path) -> Reply {
            auto from = admitted(scope, from_path, FinalLink::follow);
            if (!from) return fail(from);
            auto to = admitted(scope, to_path, FinalLink::follow);
            if (!to) return fail(to);
            return to_reply(copy_contents(*from, *to, from_path.shown, to_path.shown));
        });
    add_pooled(t, "open", [scope](Invocation& inv) -> Next {
        AskedPath asked = asked_path(inv, "path");
        return Work([scope, asked = std::move(asked), o = call_options(inv),
                     app = inv.call().app]() -> Reply {
            auto real = admitted(*scope, asked, FinalLink::follow);
            if (!real) return fail(real);
            auto fd = open_regular(*real, open_flags(o, false), mode_of(o, 0666), asked.shown);
            if (!fd) return fail(fd);
            return Json(resource_table(*app).add(std::make_shared<OpenFile>(std::move(*fd))));
        });
    });
    add_pooled(t, "write", [](Invocation& inv) -> Next {
        BodyCall call = body_call(inv, "x-rid");
        ResourceId rid = 0;
        const char* end = call.header.data() + call.header.size();
        auto [stop, ec] = std::from_chars(call.header.data(), end, rid);
        if (call.header.empty() || ec != std::errc() || stop != end)
            return error("invalid rid header: " + call.header);
        return Work([rid, call = std::move(call), app = inv.call().app]() -> Reply {
            auto file = resource_table(*app).get<OpenFile>(rid);
            if (!file) return fail(file);
            if (write_all((*file)->fd(), call.body.span()) != 0)
                return error(last_sys_error_text());
            return Json(call.body.size());
        });
    });
    for (const char* command : {"write_file", "write_text_file"})
        add_pooled(t, command, [scope](Invocation& inv) -> Next { return write_file(scope, inv); });
}

} // namespace vexil::plugins
