// The folder search commands: search_in_dir starts a search on a thread of its own and answers
// null at once; the results reach the pages as events. cancel_search sets a running search's
// cancel flag. Both run on the calling window's lane, in the order the window sent them.
#pragma once

#include "base/command_table.hpp"
#include "files/path_scope.hpp"
#include "files/search_options.hpp"
#include "files/search_registry.hpp"

#include <memory>
#include <string>

namespace vexil::files {

// The checks (query, scope, folder, pattern), the registration and the start of the thread.
Status search_in_dir_impl(std::shared_ptr<AppHandle> app, std::shared_ptr<SearchRegistry> registry,
                          std::shared_ptr<PathScope> scope, const std::string& id,
                          const std::string& path, const std::string& query,
                          const SearchOptions& options);

// Adds search_in_dir and cancel_search.
void register_search_commands(CommandTable& table);

} // namespace vexil::files
