/*
 * Binds command names to the functions that do the file work. Apart from home_dir, a handler runs
 * in two steps: it first takes what it needs out of the Invocation, then returns a Work whose
 * lambda holds those values and later calls the file function and turns the outcome into a Reply.
 * The Work lambdas never capture the Invocation itself, so they do not depend on it still existing
 * when they run.
 */
#include "files/file_commands.hpp"

#include "files/allow_path.hpp"
#include "files/dir_listing.hpp"
#include "files/file_info.hpp"
#include "files/known_dirs.hpp"
#include "files/reveal.hpp"
#include "files/trash.hpp"
#include "files/write_file_bytes.hpp"

namespace vexil::files {

namespace {

using PathCommand = Result<Json> (*)(PathScope&, const std::string&);

// A command of the scope and one path argument, read in that order.
Handler scoped_path_command(PathCommand run) {
    // run is a plain function pointer, so one lambda shape serves stat, read_dir and path_info; a
    // command with further arguments needs a handler of its own.
    return [run](Invocation& inv) -> Next {
        auto scope = inv.state<PathScope>("scope");
        return Work(
            [run, scope, path = inv.string("path")] { return to_reply(run(*scope, path)); });
    };
}

// Keeps the choice of lane in one place: a command that touches the disk should be added through
// here, or its answers could overtake earlier ones of the same window.
void add_on_lane(CommandTable& table, const char* name, Handler handler) {
    table.add(name, Runs::window_lane, std::move(handler));
}

} // namespace

void register_file_commands(CommandTable& table, FileOps& ops) {
    add_on_lane(table, "stat", scoped_path_command(stat_path));
    add_on_lane(table, "read_dir", scoped_path_command(read_dir));
    add_on_lane(table, "path_info", scoped_path_command(path_info));
    // Does not fit PathCommand: it takes a list of extensions as well and yields strings instead
    // of Json, so it builds its Reply by hand.
    add_on_lane(table, "sibling_files", [](Invocation& inv) -> Next {
        auto scope = inv.state<PathScope>("scope");
        std::string path = inv.string("path");
        return Work(
            [scope, path = std::move(path), extensions = inv.strings("extensions")]() -> Reply {
                auto found = sibling_files(*scope, path, extensions);
                if (!found) return fail(found);
                return respond_string_list(*found);
            });
    });
    add_on_lane(table, "trash_path", [](Invocation& inv) -> Next {
        auto scope = inv.state<PathScope>("scope");
        return Work(
            [scope, path = inv.string("path")] { return to_reply(trash_path(*scope, path)); });
    });
    // Returns the reply itself instead of a Work, which is what Runs::here is paired with.
    table.add("home_dir", Runs::here,
              [](Invocation& inv) -> Next { return to_reply(home_dir(inv.app().paths())); });
    add_on_lane(table, "known_dirs", [](Invocation& inv) -> Next {
        return Work([app = inv.call().app]() -> Reply { return known_dirs(app->paths()); });
    });
    add_on_lane(table, "allow_path", [](Invocation& inv) -> Next {
        auto scope = inv.state<PathScope>("scope");
        const std::string path = inv.string("path");
        // An absent flag takes its default here: a call with only a path allows it recursively and
        // not as a single file.
        const bool recursive = inv.optional_bool("recursive").value_or(true);
        const bool file_only = inv.optional_bool("fileOnly").value_or(false);
        return Work([scope, path, recursive, file_only] {
            return to_reply(allow_path(*scope, path, recursive, file_only));
        });
    });
    // ops is captured by reference in both the handler and its Work, so it must outlive the table
    // and any Work still pending.
    add_on_lane(table, "write_file_bytes", [&ops](Invocation& inv) -> Next {
        auto scope = inv.state<PathScope>("scope");
        return Work([scope, &ops, payload = inv.call().payload, headers = inv.call().headers] {
            return to_reply(write_file_bytes(*scope, payload, headers, ops));
        });
    });
    add_on_lane(table, "reveal_in_file_manager", [](Invocation& inv) -> Next {
        return Work([path = inv.string("path")] { return to_reply(reveal_in_file_manager(path)); });
    });
}

} // namespace vexil::files
