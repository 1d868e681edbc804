/*
 * Carries links and files from a command line, this process's own or a second launch's, to the
 * windows. Links are filtered by is_allowed_link, put into the managed OpenLinks queue and
 * announced by event; the take_open_links command empties that queue. Files are not queued: those
 * of a second launch go out in an event, and the process's own are worked out again on each
 * startup_files call.
 */
#include "shell/open_links.hpp"

#include "base/process_arguments.hpp"
#include "shell/launch_links.hpp"
#include "shell/startup_paths.hpp"

#include <algorithm>

namespace vexil::shell {

namespace {

bool has_window(AppHandle& app, std::string_view label) {
    const auto labels = app.window_labels();
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// Brings "main" forward and sends it the event, or sends the event to every window when there
// is no "main".
void announce(AppHandle& app, const char* event, const Json& payload) {
    if (has_window(app, "main")) {
        app.present_window("main");
        (void)app.emit_to("main", event, payload);
    } else {
        app.emit_all(event, payload);
    }
}

} // namespace

void OpenLinks::push(const std::vector<std::string>& links) {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return;
    for (const std::string& link : links)
        if (std::find(links_.begin(), links_.end(), link) == links_.end()) links_.push_back(link);
    // With 8 links queued and 3 new ones added the size is 11, so end() - 8 marks off the first 3,
    // the oldest, for removal. A link that was already queued keeps its old place.
    if (links_.size() > kCapacity) links_.erase(links_.begin(), links_.end() - kCapacity);
}

std::vector<std::string> OpenLinks::take() {
    auto guard = mutex_.lock();
    if (guard.poisoned()) return {};
    return std::exchange(links_, {});
}

void deliver_open_links(AppHandle& app, const std::vector<std::string>& links) {
    std::vector<std::string> allowed;
    for (const std::string& link : links)
        if (is_allowed_link(link)) allowed.push_back(link);
    if (allowed.empty()) return;
    // Queued before the event is sent, so that a receiver answering with take_open_links already
    // finds the links. The event carries only this call's links, while the queue may also hold
    // earlier ones.
    if (auto queue = app.state().find<OpenLinks>()) queue->push(allowed);
    announce(app, kOpenLinksEvent, Json(allowed));
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& argv,
                        const std::string& cwd, const Environment& env) {
    // An empty argv has no program name to skip, and begin() + 1 would then lie past its end.
    const std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
    const std::string folder = cwd.empty() ? current_folder_or_root() : cwd;
    const auto paths = existing_startup_paths(args, folder);
    if (!paths.empty()) announce(app, kOpenFilesEvent, Json(paths));
    deliver_open_links(app, collect_launch_links(args, env));
    // Covers a launch with neither an existing file nor an allowed link, where announce is not
    // called.
    if (has_window(app, "main")) app.present_window("main");
}

void deliver_own_launch_links(AppHandle& app, const Environment& env) {
    auto argv = process_arguments();
    if (!argv.empty()) argv.erase(argv.begin());
    deliver_open_links(app, collect_launch_links(argv, env));
}

void register_link_commands(CommandTable& table) {
    // Which of the command line's files exist is asked of the disk.
    table.add("startup_files", Runs::window_lane, [](Invocation&) -> Next {
        return Work([]() -> Reply {
            auto argv = process_arguments();
            if (!argv.empty()) argv.erase(argv.begin());
            return Json(existing_startup_paths(argv, current_folder_or_root()));
        });
    });
    table.add("take_open_links", Runs::here,
              [](Invocation& inv) -> Next { return Json(inv.state<OpenLinks>("state")->take()); });
}

} // namespace vexil::shell
