// The window-free groups answer exactly the commands that the access list grants of them: none
// missing, none misspelt, and nothing that the list would refuse anyway.
#include "config/access_list.hpp"
#include "framework/access_check.hpp"
#include "plugins/app_commands.hpp"
#include "plugins/fs_commands.hpp"
#include "plugins/opener_commands.hpp"
#include "plugins/path_commands.hpp"
#include "plugins/store_commands.hpp"
#include "plugins/system_commands.hpp"

#include <gtest/gtest.h>
#include <set>

namespace vexil::plugins {
namespace {

// Fills one command table through the registration function of each window-free group, then
// compares its names with those the access list allows for the same groups. Only names are
// compared and no command is called. Both sides become sets, so a name missing on either side
// fails the test.
TEST(GrantedCommands, TheGroupsAnswerExactlyWhatTheListGrants) {
    const AccessControl acl = config::build_access_control();
    // Empty scopes, identity and handlers are enough here, because registering a command needs
    // none of them to work.
    const auto none = std::vector<const AccessScope*>{};
    CommandTable table;
    add_app_commands(table, AppInfo{});
    add_path_commands(table);
    add_resources_commands(table);
    add_os_commands(table);
    add_process_commands(table);
    add_store_commands(table);
    add_fs_commands(table, std::make_shared<const FsScope>(none, ScopeFolders{}), StartWatch{});
    add_opener_commands(table, std::make_shared<const UrlScope>(none),
                        std::make_shared<const FsScope>(none, ScopeFolders{}), Opener{});

    const std::set<std::string_view> groups = {"app",     "path",  "resources", "os",
                                               "process", "store", "fs",        "opener"};
    std::set<std::string> granted;
    for (const auto& [name, grants] : acl.allowed)
        if (groups.contains(plugin_of(name))) granted.insert(name);
    const std::vector<std::string> names = table.names();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), granted);
    // The terms follow the order of groups and add up to 61. Without this count, a command dropped
    // from both the table and the list would go unnoticed.
    EXPECT_EQ(granted.size(), 8u + 8u + 1u + 7u + 2u + 14u + 19u + 2u);
}

} // namespace
} // namespace vexil::plugins
