/*
 * Starts and cancels folder searches for the command table. A request is checked, gathered into a
 * job and registered under its id, and only then handed to a detached thread. The registry and the
 * job share one cancel flag, through which a later cancel reaches the running search.
 */
#include "files/search_commands.hpp"

#include "base/sys_error.hpp"
#include "files/search_run.hpp"

#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace vexil::files {

Status search_in_dir_impl(std::shared_ptr<AppHandle> app, std::shared_ptr<SearchRegistry> registry,
                          std::shared_ptr<PathScope> scope, const std::string& id,
                          const std::string& path, const std::string& query,
                          const SearchOptions& options) {
    if (query.empty()) return error("пустой запрос");
    // The scope is asked before stat, so a refused path gets the scope's error whether or not it
    // is a folder.
    if (auto allowed = ensure_path_allowed(*scope, path); !allowed) return allowed;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return error("не папка: " + path);
    auto pattern = SearchPattern::compile(query, options);
    if (!pattern) return error("некорректный шаблон: " + pattern.error());

    SearchJob job;
    job.id = id;
    job.root = path;
    job.pattern = std::move(*pattern);
    job.max_results = options.max_results;
    for (const std::string& glob : options.globs)
        job.globs.emplace_back(glob);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    job.app = std::move(app);
    // Copied, not moved like app and scope, because the registry is still needed below for insert
    // and remove.
    job.registry = registry;
    job.scope = std::move(scope);
    // Registered before the thread exists, so a refused id starts nothing and a cancel can find
    // the search from its first moment.
    if (auto inserted = registry->insert(id, job.cancel); !inserted) return inserted;

    // Kept apart because job is moved from below, while the failure path still needs the flag to
    // remove its entry.
    const CancelFlag flag = job.cancel;
    try {
        auto run = std::make_shared<SearchRun>(std::move(job));
        // The lambda's shared pointer keeps the run alive after this function returns, as nobody
        // joins the thread.
        std::thread([run] { run->run(); }).detach();
    } catch (const std::system_error& e) {
        registry->remove(id, flag);
        return error("не удалось запустить поиск: " + sys_error_text(e.code().value()));
    }
    return {};
}

void register_search_commands(CommandTable& table) {
    // Both on the window's lane: a search is checked on the disk before it starts, and a cancel
    // fired right after it must find it.
    table.add("search_in_dir", Runs::window_lane, [](Invocation& inv) -> Next {
        auto registry = inv.state<SearchRegistry>("registry");
        auto scope = inv.state<PathScope>("scope");
        std::string id = inv.string("id");
        std::string path = inv.string("path");
        std::string query = inv.string("query");
        // Without options the search uses the defaults of SearchOptions.
        SearchOptions options = inv.record<SearchOptions>("options", read_search_options, true)
                                    .value_or(SearchOptions{});
        // The arguments are read beforehand and captured by value, so the work does not depend on
        // inv later.
        return Work([app = inv.call().app, registry = std::move(registry), scope = std::move(scope),
                     id = std::move(id), path = std::move(path), query = std::move(query),
                     options = std::move(options)] {
            return to_reply(search_in_dir_impl(app, registry, scope, id, path, query, options));
        });
    });
    table.add("cancel_search", Runs::window_lane, [](Invocation& inv) -> Next {
        auto registry = inv.state<SearchRegistry>("registry");
        return Work([registry, id = inv.string("id")] { return to_reply(registry->cancel(id)); });
    });
}

} // namespace vexil::files
