/*
 * Takes path texts apart and puts them together by plain string work, and registers the commands
 * that expose this to pages. The three part functions build on one another: trailing separators
 * are trimmed first, and the extension is cut from the base name. An absent part is an empty
 * optional, which the commands turn into an error text. Only resolve depends on process state, as
 * it starts from the working directory.
 */
#include "plugins/path_commands.hpp"

#include "base/path_parts.hpp"
#include "framework/ipc_router.hpp"
#include "plugins/base_dirs.hpp"

namespace vexil::plugins {

namespace {

// The path without trailing separators ("/" stays "/").
std::string_view trimmed(std::string_view path) {
    // Stopping at one character keeps the root: "/a//" becomes "/a" and "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string current_dir() {
    // With an error code, a working directory that cannot be read gives an empty text instead of
    // an exception.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

Reply text_or(std::optional<std::string> text, const char* failure) {
    if (!text) return error(failure);
    return Json(std::move(*text));
}

} // namespace

std::optional<std::string> path_basename(std::string_view path) {
    path = trimmed(path);
    const auto slash = path.rfind('/');
    // For "a/b/" this is "b"; for "/" nothing follows the slash, so the name is empty and refused
    // below.
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "..") return std::nullopt;
    return std::string(name);
}

std::optional<std::string> path_dirname(std::string_view path) {
    path = trimmed(path);
    if (path.empty() || path == "/") return std::nullopt;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    std::string_view parent = path.substr(0, slash);
    // Repeated separators before the last name go too: "a//b" is cut to "a/" and then to "a". For
    // "/a" the cut leaves nothing, which stands for the root.
    while (parent.size() > 1 && parent.back() == '/')
        parent.remove_suffix(1);
    return std::string(parent.empty() ? "/" : parent);
}

std::optional<std::string> path_extname(std::string_view path) {
    auto name = path_basename(path);
    if (!name) return std::nullopt;
    const auto dot = name->rfind('.');
    // Only the last dot counts, so "archive.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name->substr(dot + 1);
}

void add_path_commands(CommandTable& t) {
    t.add(plugin_command_name("path", "resolve_directory"), Runs::here,
          [](Invocation& inv) -> Reply {
              auto folder = resolve_base_dir(inv.app().paths(), inv.u32("directory"));
              if (!folder) return fail(folder);
              // Appending follows fs::path's rules: an absolute sub replaces the folder instead of
              // going below it.
              if (auto sub = inv.optional_string("path")) *folder /= *sub;
              return Json(folder->string());
          });
    t.add(plugin_command_name("path", "resolve"), Runs::here, [](Invocation& inv) -> Reply {
        std::string joined = current_dir();
        for (const std::string& p : inv.strings("paths")) {
            if (p.empty()) continue;
            // An absolute piece starts over: from "/w", the pieces "a", "/b" and "c" give "/w/a",
            // "/b" and then "/b/c".
            joined = p.front() == '/' ? p : joined + "/" + p;
        }
        return Json(normalize_lexically(joined));
    });
    t.add(plugin_command_name("path", "normalize"), Runs::here,
          [](Invocation& inv) -> Reply { return Json(normalize_lexically(inv.string("path"))); });
    t.add(plugin_command_name("path", "join"), Runs::here, [](Invocation& inv) -> Reply {
        std::string joined;
        for (const std::string& p : inv.strings("paths")) {
            if (p.empty()) continue;
            // Unlike in resolve, an absolute piece does not start over: "a" and "/b" give "a//b"
            // before normalizing. The first non-empty piece is taken as it is, so the result is
            // absolute only when that piece is.
            joined += joined.empty() || joined.back() == '/' ? p : "/" + p;
        }
        return Json(normalize_lexically(joined));
    });
    t.add(plugin_command_name("path", "dirname"), Runs::here, [](Invocation& inv) -> Reply {
        return text_or(path_dirname(inv.string("path")), "path does not have a parent");
    });
    t.add(plugin_command_name("path", "extname"), Runs::here, [](Invocation& inv) -> Reply {
        return text_or(path_extname(inv.string("path")), "path does not have an extension");
    });
    t.add(plugin_command_name("path", "basename"), Runs::here, [](Invocation& inv) -> Reply {
        const std::string path = inv.string("path");
        auto name = path_basename(path);
        if (!name) return error("could not get the basename");
        // The ending is compared as plain text, dot included: "a.txt" with ".txt" leaves "a", with
        // "txt" it leaves "a.". A name equal to the whole ending is kept, so the answer never
        // becomes empty.
        if (auto ext = inv.optional_string("ext");
            ext && name->size() > ext->size() && name->ends_with(*ext))
            name->resize(name->size() - ext->size());
        return Json(*name);
    });
    t.add(plugin_command_name("path", "is_absolute"), Runs::here,
          [](Invocation& inv) -> Reply { return Json(inv.string("path").starts_with('/')); });
}

} // namespace vexil::plugins
