/*
 * Checks the built-in access table by rebuilding it in each test and comparing it with numbers and
 * lists written out here. The parameterised test counts commands and grants per plugin, and the
 * totals then show that nothing lies outside those plugins. The remaining tests look at the form
 * of each grant, the ordering of names and the scope tables that grants and plugins refer to. A
 * deliberate change to the table therefore needs matching edits in several places here.
 */
#include "config/access_list.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace vexil::config {
namespace {

// Expected numbers for one plugin: distinct command names, and the sum of their grant lists. The
// second is larger where a command has more than one grant, as with "app": 8 commands, 10 grants.
struct PluginCount {
    const char* plugin;
    std::size_t commands;
    std::size_t grants;
};

// GoogleTest finds this by argument type and prints the plugin's name in place of the raw bytes of
// the struct.
void PrintTo(const PluginCount& c, std::ostream* os) {
    *os << c.plugin;
}

class AccessListPlugin : public ::testing::TestWithParam<PluginCount> {};

// The per-plugin counts of the table, written out independently of the data file.
TEST_P(AccessListPlugin, HoldsTheListedNumberOfCommandsAndGrants) {
    const PluginCount& want = GetParam();
    const AccessControl acl = build_access_control();
    // The closing '|' matters: without it "plugin:window" would also match every
    // "plugin:window-state|..." name and inflate the window counts.
    const std::string prefix = std::string("plugin:") + want.plugin + "|";
    std::size_t commands = 0, grants = 0;
    for (const auto& [name, list] : acl.allowed) {
        if (!name.starts_with(prefix)) continue;
        ++commands;
        grants += list.size();
    }
    EXPECT_EQ(commands, want.commands);
    EXPECT_EQ(grants, want.grants);
}

// The rows add up to the totals tested below, 167 commands and 199 grants, so a changed row needs
// a changed total.
INSTANTIATE_TEST_SUITE_P(
    Plugins, AccessListPlugin,
    ::testing::Values(PluginCount{"app", 8, 10}, PluginCount{"clipboard-manager", 5, 5},
                      PluginCount{"dialog", 3, 3}, PluginCount{"event", 4, 8},
                      PluginCount{"fs", 19, 25}, PluginCount{"image", 5, 5},
                      PluginCount{"menu", 22, 22}, PluginCount{"opener", 2, 4},
                      PluginCount{"os", 7, 7}, PluginCount{"path", 8, 16},
                      PluginCount{"process", 2, 2}, PluginCount{"resources", 1, 1},
                      PluginCount{"store", 14, 14}, PluginCount{"tray", 12, 12},
                      PluginCount{"webview", 6, 6}, PluginCount{"window-state", 3, 3},
                      PluginCount{"window", 46, 56}),
    [](const auto& info) {
        std::string name = info.param.plugin;
        // GoogleTest allows only letters, digits and underscores in these names, so
        // "clipboard-manager" becomes "clipboard_manager".
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

TEST(AccessList, TotalsAndTheGrantsShape) {
    const AccessControl acl = build_access_control();
    std::size_t grants = 0;
    for (const auto& [name, list] : acl.allowed) {
        // A command with an empty list would still count as a command while granting nothing.
        ASSERT_FALSE(list.empty()) << name;
        for (const CommandGrant& g : list) {
            ++grants;
            EXPECT_TRUE(std::holds_alternative<LocalPage>(g.context)) << name;
            // Asserted, not just expected, because the next two lines index into the list.
            ASSERT_EQ(g.windows.size(), 2u) << name;
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_EQ(g.windows[1].text(), "tab-*");
            EXPECT_TRUE(g.webviews.empty()) << name;
        }
    }
    // Equal to the sum of the per-plugin rows, which rules out a command under an unlisted prefix.
    EXPECT_EQ(acl.allowed.size(), 167u);
    EXPECT_EQ(grants, 199u);
    EXPECT_TRUE(acl.denied.empty());
}

TEST(AccessList, OnlyTheSecondOpenUrlGrantCarriesAScopeKey) {
    const AccessControl acl = build_access_control();
    for (const auto& [name, list] : acl.allowed) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Index 1 is the second grant in list order, so reordering the grants of open_url
            // breaks this. Its key 1 is the one ScopeTables looks up in command_scopes.
            const bool scoped = name == "plugin:opener|open_url" && i == 1;
            EXPECT_EQ(list[i].scope_key, scoped ? std::optional<std::uint64_t>(1) : std::nullopt)
                << name << " grant " << i;
        }
    }
}

// The names first differ after "plugin:window", where '-' (0x2D) sorts below '|' (0x7C). Comparing
// plugin names alone would give the opposite order.
TEST(AccessList, WindowStateSortsBeforeWindow) {
    const AccessControl acl = build_access_control();
    auto state = acl.allowed.find("plugin:window-state|filename");
    auto window = acl.allowed.find("plugin:window|activity_name");
    ASSERT_NE(state, acl.allowed.end());
    ASSERT_NE(window, acl.allowed.end());
    EXPECT_LT(std::distance(acl.allowed.begin(), state),
              std::distance(acl.allowed.begin(), window));
}

// Pulls one string member out of each scope entry, keeping the order. The size check catches
// entries with extra members; it is an EXPECT because ASSERT macros cannot be used in a function
// that returns a value.
std::vector<std::string> members(const std::vector<Json>& list, const char* key) {
    std::vector<std::string> out;
    for (const Json& j : list) {
        EXPECT_EQ(j.size(), 1u);
        out.push_back(j.at(key).get<std::string>());
    }
    return out;
}

TEST(AccessList, ScopeTables) {
    const AccessControl acl = build_access_control();
    ASSERT_EQ(acl.command_scopes.size(), 1u);
    const AccessScope& open_url = acl.command_scopes.at(1);
    // Compared as a vector, so order counts: the same kinds of address appear in another order in
    // the opener's global scope below.
    EXPECT_EQ(members(open_url.allow, "url"),
              (std::vector<std::string>{"http://*", "https://*", "mailto:*"}));
    EXPECT_TRUE(open_url.deny.empty());

    ASSERT_EQ(acl.global_scopes.size(), 2u);
    const AccessScope& opener = acl.global_scopes.at("opener");
    EXPECT_EQ(members(opener.allow, "url"),
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(opener.deny.empty());

    const AccessScope& fs = acl.global_scopes.at("fs");
    const auto allow = members(fs.allow, "path");
    // The count is asserted first because front() and back() are undefined on an empty vector.
    ASSERT_EQ(allow.size(), 25u);
    EXPECT_EQ(allow.front(), "$APPCONFIG");
    EXPECT_EQ(allow.back(), "$TEMP/**");
    EXPECT_EQ(
        members(fs.deny, "path"),
        (std::vector<std::string>{"$APPLOCALDATA/CacheStorage/**", "$APPLOCALDATA/cookies",
                                  "$APPLOCALDATA/hsts-storage.sqlite",
                                  "$APPLOCALDATA/serviceworkers/**", "$APPLOCALDATA/WebKitCache/**",
                                  "$APPLOCALDATA/databases/**", "$APPLOCALDATA/localstorage/**",
                                  "$APPLOCALDATA/mediakeys/**", "$APPLOCALDATA/storage/**"}));
}

} // namespace
} // namespace vexil::config
