/*
 * Sets up and ends the watches that pages ask for, and turns batches of file changes into events.
 * A command checks the path against the scope, then create_watch starts a debouncer, subscribes it
 * to the shared inotify hub and stores the pair in the registry under a new id. Later batches go
 * through fs_change_payload, which filters them by name and puts each path back into the form the
 * caller used. The id returned to the page is the one its events carry and the one unwatch_path
 * takes.
 */
#include "files/watch_commands.hpp"

#include "base/path_parts.hpp"
#include "base/random.hpp"
#include "base/utf8.hpp"
#include "files/path_scope.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace vexil::files {

namespace {

// The components of a path, the root as "/" and without empty or "." components after the
// first.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) out.push_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        // "/a//./b/" gives "/", "a", "b", while a leading "." stays, so "./a" gives ".", "a".
        if (!part.empty() && (part != "." || out.empty())) out.push_back(part);
        at = end + 1;
    }
    return out;
}

std::string resolve(const std::string& root) {
    // PATH_MAX is the size realpath requires of a caller's buffer. When the path cannot be
    // resolved, the root is used as it was given.
    char buf[PATH_MAX];
    return ::realpath(root.c_str(), buf) != nullptr ? std::string(buf) : root;
}

bool is_folder(const std::string& path) {
    // stat follows links, so a link to a folder counts as a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string rebuild_watch_path(const WatchContext& context, const std::string& path) {
    // Comparing whole components keeps "/data/real2" from passing as a path below "/data/real".
    // With resolved root "/data/real" and base "/home/link", the change "/data/real/a/b" becomes
    // "/home/link/a/b".
    const auto root = components(context.resolved_root);
    const auto full = components(path);
    // The size test must come before std::equal, which reads root.size() elements of full.
    if (root == components(context.base) || full.size() < root.size() ||
        !std::equal(root.begin(), root.end(), full.begin()))
        return path;
    std::string out = context.base;
    for (std::size_t i = root.size(); i < full.size(); ++i)
        out = join_path(out, full[i]);
    return out;
}

Json fs_change_payload(const WatchContext& context, const std::vector<DebouncedChange>& batch) {
    Json paths = Json::array();
    bool continuous = false;
    for (const DebouncedChange& change : batch) {
        // Every change counts for "continuous", also those the name filter leaves out.
        continuous = continuous || change.continuous;
        // The name is compared as raw bytes, before the path is rebuilt and made valid UTF-8 for
        // the page.
        if (context.name_filter) {
            const PathParts parts = split_path(change.path);
            if (!parts.has_name || parts.name != *context.name_filter) continue;
        }
        const std::string text = lossy_utf8(rebuild_watch_path(context, change.path));
        // A path that occurs several times in a batch is sent once, at its first position. The
        // comparison is on the final text, the form the page sees.
        if (std::find(paths.begin(), paths.end(), text) == paths.end()) paths.push_back(text);
    }
    // Null tells the debouncer's callback to send no event, even if a filtered-out change was
    // continuous.
    if (paths.empty()) return nullptr;
    return Json{{"id", context.watch_id}, {"paths", std::move(paths)}, {"continuous", continuous}};
}

// root is the folder or file really watched, caller_path the spelling that events must show. For a
// single file the base is the caller path's parent, because the file's own name comes back from
// the change.
Result<std::string> create_watch(std::shared_ptr<AppHandle> app, WatchRegistry& registry,
                                 const std::string& root, const std::string& caller_path,
                                 std::optional<std::string> name_filter, bool recursive) {
    WatchContext context;
    context.app = app;
    context.watch_id = "watch-" + new_uuid_v4_hex();
    context.resolved_root = resolve(root);
    if (name_filter) {
        const PathParts parts = split_path(caller_path);
        context.base = parts.has_parent ? parts.parent : caller_path;
    } else {
        context.base = caller_path;
    }
    context.name_filter = std::move(name_filter);
    const std::string id = context.watch_id;

    // The callback outlives this call, so it holds its own copy of the context, which must be
    // complete by now. The app is locked for each batch, and once it is gone the batch is dropped.
    auto debouncer = Debouncer::start([context](const std::vector<DebouncedChange>& batch) {
        Json payload = fs_change_payload(context, batch);
        if (payload.is_null()) return;
        if (auto app = context.app.lock()) app->emit_all(kFsChangeEvent, payload);
    });
    if (!debouncer) return error("не удалось создать наблюдатель: " + debouncer.error());
    auto hub = InotifyHub::instance();
    if (!hub) {
        (*debouncer)->stop();
        return error("не удалось создать наблюдатель: " + hub.error());
    }
    // The debouncer is already running at this point, so a failed subscription has to stop it
    // before the error is returned, as a missing hub does above.
    auto subscription = (*hub)->subscribe(root, recursive, *debouncer);
    if (!subscription) {
        (*debouncer)->stop();
        return error(lossy_utf8(root) + ": " + subscription.error());
    }
    auto watch = std::make_unique<LiveWatch>(*hub, *subscription, *debouncer);
    if (auto inserted = registry.insert(id, std::move(watch)); !inserted) return fail(inserted);
    return id;
}

void register_watch_commands(CommandTable& table) {
    // On the window's lane: a watch is set up on the disk, and an unwatch fired right after it
    // must find it.
    table.add("watch_path", Runs::window_lane, [](Invocation& inv) -> Next {
        auto registry = inv.state<WatchRegistry>("registry");
        auto scope = inv.state<PathScope>("scope");
        std::string path = inv.string("path");
        const bool recursive = inv.optional_bool("recursive").value_or(false);
        return Work(
            [app = inv.call().app, registry, scope, path = std::move(path), recursive]() -> Reply {
                // The scope check comes before stat, so a refused path does not reveal whether it
                // exists.
                if (auto allowed = ensure_path_allowed(*scope, path); !allowed)
                    return to_reply(allowed);
                struct stat st {};
                if (::stat(path.c_str(), &st) != 0) return error("путь не существует: " + path);
                return to_reply(create_watch(app, *registry, path, path, std::nullopt, recursive));
            });
    });
    table.add("watch_file", Runs::window_lane, [](Invocation& inv) -> Next {
        auto registry = inv.state<WatchRegistry>("registry");
        auto scope = inv.state<PathScope>("scope");
        return Work([app = inv.call().app, registry, scope, path = inv.string("path")]() -> Reply {
            if (auto allowed = ensure_path_allowed(*scope, path); !allowed)
                return to_reply(allowed);
            // The parent folder is watched without its subfolders, and the file's name serves as
            // the filter. The file itself need not exist yet; only its folder must.
            const PathParts parts = split_path(path);
            if (!parts.has_parent || !parts.has_name) return error("не файл: " + path);
            if (!is_folder(parts.parent))
                return error("папка не существует: " + lossy_utf8(parts.parent));
            return to_reply(create_watch(app, *registry, parts.parent, path, parts.name, false));
        });
    });
    table.add("unwatch_path", Runs::window_lane, [](Invocation& inv) -> Next {
        auto registry = inv.state<WatchRegistry>("registry");
        return Work([registry, id = inv.string("id")] { return to_reply(registry->remove(id)); });
    });
}

} // namespace vexil::files
