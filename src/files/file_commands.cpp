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
SyncHandler scoped_path_command(PathCommand run) {
    return [run](Invocation& inv) -> Reply {
        auto scope = inv.state<PathScope>("scope");
        const std::string path = inv.string("path");
        return to_reply(run(*scope, path));
    };
}

} // namespace

void register_file_commands(CommandTable& table) {
    table.add_sync("stat", scoped_path_command(stat_path));
    table.add_sync("read_dir", scoped_path_command(read_dir));
    table.add_sync("path_info", scoped_path_command(path_info));
    table.add_sync("sibling_files", [](Invocation& inv) -> Reply {
        auto scope = inv.state<PathScope>("scope");
        const std::string path = inv.string("path");
        const auto extensions = inv.strings("extensions");
        auto found = sibling_files(*scope, path, extensions);
        if (!found) return reject(found.error());
        return respond_string_list(*found);
    });
    table.add_sync("trash_path", [](Invocation& inv) -> Reply {
        auto scope = inv.state<PathScope>("scope");
        return to_reply(trash_path(*scope, inv.string("path")));
    });
    table.add_sync("home_dir",
                   [](Invocation& inv) -> Reply { return to_reply(home_dir(inv.app().paths())); });
    table.add_sync("known_dirs",
                   [](Invocation& inv) -> Reply { return known_dirs(inv.app().paths()); });
    table.add_sync("allow_path", [](Invocation& inv) -> Reply {
        auto scope = inv.state<PathScope>("scope");
        const std::string path = inv.string("path");
        const bool recursive = inv.optional_bool("recursive").value_or(true);
        const bool file_only = inv.optional_bool("fileOnly").value_or(false);
        return to_reply(allow_path(*scope, path, recursive, file_only));
    });
    table.add_sync("write_file_bytes", [](Invocation& inv) -> Reply {
        auto scope = inv.state<PathScope>("scope");
        return to_reply(write_file_bytes(*scope, inv.call().payload, inv.call().headers));
    });
    table.add_sync("reveal_in_file_manager", [](Invocation& inv) -> Reply {
        return to_reply(reveal_in_file_manager(inv.string("path")));
    });
}

} // namespace vexil::files
