/*
 * Checks the decision whether a command may run, given its name, the window and web view it comes
 * from and the kind of page that sent it. Most tests use the program's own table from
 * build_access_control; one builds a small table by hand for rules that table does not use.
 * check_access decides a single call and returns the matching grants and scopes, AccessChecker
 * wraps the same decision for the bridge, and scopes_of lists scopes by command name alone. Scopes
 * are returned as pointers into the AccessControl, so the table must outlive the results.
 */
#include "config/access_list.hpp"
#include "framework/access_check.hpp"

#include <cctype>
#include <gtest/gtest.h>
#include <ostream>

namespace vexil {
namespace {

using config::build_access_control;

// The addresses only accompany the call in most tests; the page kind is passed separately and has
// to be chosen to match.
constexpr const char* kOwnPage = "thevexil://localhost/index.html";
constexpr const char* kWebPage = "https://example.com/index.html";

// Where a call comes from: the window, and the page as the bridge classified it.
struct Origin {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Used as the web view label as well.
    const char* window;
    PageKind page;
    bool allowed; // for a command that the list grants
};

// Makes GoogleTest report the origin by name instead of dumping its bytes.
void PrintTo(const Origin& o, std::ostream* os) {
    *os << o.name;
}

// Labels match whole and by case: exactly "main", or anything that begins with "tab-", even with
// nothing after it. "main2", "Main" and "tabx" therefore fail. The remote rows reuse labels that
// pass with a local page, so only the page kind can cause their refusal.
const Origin kOrigins[] = {
    {"main", "main", PageKind::local, true},
    {"tab_uuid", "tab-0f8c1a52-6a43-4e7b-9a1e-3c2d5b7f9e10", PageKind::local, true},
    {"tab_x", "tab-x", PageKind::local, true},
    {"bare_tab", "tab-", PageKind::local, true},
    {"other", "other", PageKind::local, false},
    {"Main", "Main", PageKind::local, false},
    {"main_prefix", "main2", PageKind::local, false},
    {"tab_without_hyphen", "tabx", PageKind::local, false},
    {"empty_label", "", PageKind::local, false},
    {"remote_page_in_main", "main", PageKind::remote, false},
    {"remote_page_in_tab", "tab-x", PageKind::remote, false},
};

class GrantedFromOrigin : public ::testing::TestWithParam<Origin> {};

// Every granted command, of every plugin, from this origin.
TEST_P(GrantedFromOrigin, EveryGrantedCommand) {
    const Origin& o = GetParam();
    const AccessControl acl = build_access_control();
    // Walking the table itself means that a newly granted command is covered without a change
    // here. A grant limited to other windows or to remote pages would break the expectations of
    // this loop.
    for (const auto& [name, grants] : acl.allowed) {
        const CallSite call{name, o.window, o.window,
                            o.page == PageKind::local ? kOwnPage : kWebPage, o.page};
        auto r = check_access(acl, call);
        if (o.allowed) {
            EXPECT_TRUE(r.ok()) << name;
            // EXPECT_TRUE does not stop the test, so the result is tested again before it is
            // dereferenced.
            if (r) {
                // Every grant of the command must be returned, not just the first that matches.
                EXPECT_EQ(r->grants.size(), grants.size()) << name;
            }
        } else {
            // Stops here on an unexpected success, since error() is meaningful only for a failed
            // result.
            ASSERT_FALSE(r.ok()) << name;
            EXPECT_EQ(r.error(), "Command " + name + " not allowed by ACL");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Origins, GrantedFromOrigin, ::testing::ValuesIn(kOrigins),
                         [](const auto& info) { return std::string(info.param.name); });

class NotListed : public ::testing::TestWithParam<const char*> {};

// "main" and "tab-x" are windows where granted commands pass, so there the refusal can come only
// from the command name.
TEST_P(NotListed, RefusedFromEveryWindow) {
    const AccessControl acl = build_access_control();
    for (const char* window : {"main", "tab-x", "other"}) {
        auto r = check_access(acl, {GetParam(), window, window, kOwnPage, PageKind::local});
        ASSERT_FALSE(r.ok()) << window;
        EXPECT_EQ(r.error(), std::string("Command ") + GetParam() + " not allowed by ACL");
    }
}

// Besides real-looking commands that are not granted, the list holds near misses: a trailing
// space, "FS" in capitals and a bare "plugin:". They show that names are compared exactly, without
// trimming or case folding.
INSTANTIATE_TEST_SUITE_P(
    Commands, NotListed,
    ::testing::Values("plugin:opener|open_path", "plugin:dialog|ask", "plugin:dialog|confirm",
                      "plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                      "plugin:updater|download_and_install", "plugin:window|set_decorations",
                      "plugin:window|center", "plugin:clipboard-manager|write_html",
                      "plugin:os|hostname", "plugin:fs|read", "plugin:fs|truncate",
                      "plugin:webview|webview_close", "plugin:app|app_hide", "plugin:fs|read_file ",
                      "plugin:FS|read_file", "plugin:"),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in names, so other characters
        // become underscores. The index keeps names distinct if two commands turn into the same
        // text.
        std::string name;
        for (char c : std::string(info.param))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name + "_" + std::to_string(info.index);
    });

// Commands without the "plugin:" prefix are not looked up in the list: local pages may call them
// from any window, even "other", and get no grants and no scope. A remote page is refused even in
// "main".
TEST(AccessCheck, ProgramCommandsPassUncheckedOnlyFromTheOwnContent) {
    const AccessControl acl = build_access_control();
    for (const char* window : {"main", "tab-x", "other", "Main"}) {
        auto r = check_access(acl, {"stat", window, window, kOwnPage, PageKind::local});
        ASSERT_TRUE(r.ok()) << window;
        EXPECT_TRUE(r->grants.empty());
        EXPECT_EQ(r->global_scope, nullptr);
    }
    auto remote = check_access(
        acl, {"open_new_window", "main", "main", "https://example.com/", PageKind::remote});
    ASSERT_FALSE(remote.ok());
    EXPECT_EQ(remote.error(), "Command open_new_window not allowed by ACL");
}

// Three shapes of scope: open_url has one of its own plus its plugin's, read_file only its
// plugin's, and listen none, which shows as a null global_scope and not an empty one.
TEST(AccessCheck, ScopesComeWithTheGrants) {
    const AccessControl acl = build_access_control();
    auto open_url =
        check_access(acl, {"plugin:opener|open_url", "main", "main", kOwnPage, PageKind::local});
    ASSERT_TRUE(open_url.ok());
    ASSERT_EQ(open_url->command_scopes.size(), 1u);
    // Comparing addresses proves that the result refers to the table's own scope and not to an
    // equal copy.
    EXPECT_EQ(open_url->command_scopes[0], &acl.command_scopes.at(1));
    EXPECT_EQ(open_url->global_scope, &acl.global_scopes.at("opener"));

    auto read =
        check_access(acl, {"plugin:fs|read_file", "tab-x", "tab-x", kOwnPage, PageKind::local});
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->command_scopes.empty());
    EXPECT_EQ(read->global_scope, &acl.global_scopes.at("fs"));

    auto listen =
        check_access(acl, {"plugin:event|listen", "main", "main", kOwnPage, PageKind::local});
    ASSERT_TRUE(listen.ok());
    EXPECT_EQ(listen->global_scope, nullptr);
}

// The generic rules that the program's own tables do not exercise: denial, remote grants and
// web-view patterns.
TEST(AccessCheck, DeniedRemoteAndWebviewGrants) {
    AccessControl acl;
    // The grant starts with empty window and web view lists; the patterns are added afterwards.
    CommandGrant remote{RemotePage{TextGlob("https://docs.example.com/*")}, {}, {}, std::nullopt};
    remote.windows.emplace_back("main");
    acl.allowed["plugin:x|remote"].push_back(std::move(remote));
    // With only a web view pattern, the window label does not matter: "any" with "panel-1" passes,
    // while the same labels the other way round fail.
    CommandGrant by_webview{LocalPage{}, {}, {}, std::nullopt};
    by_webview.webviews.emplace_back("panel-*");
    acl.allowed["plugin:x|webview"].push_back(std::move(by_webview));
    // The same grant is put in both tables, so the call matches each of them and the refusal shows
    // that denial wins.
    acl.allowed["plugin:x|denied"].push_back(
        build_access_control().allowed.at("plugin:dialog|open")[0]);
    acl.denied["plugin:x|denied"].push_back(
        build_access_control().allowed.at("plugin:dialog|open")[0]);

    EXPECT_TRUE(check_access(acl, {"plugin:x|remote", "main", "main", "https://docs.example.com/a",
                                   PageKind::remote})
                    .ok());
    EXPECT_FALSE(check_access(acl, {"plugin:x|remote", "main", "main", "https://example.com/a",
                                    PageKind::remote})
                     .ok());
    // A grant for remote pages does not extend to the program's own page, even in the right
    // window.
    EXPECT_FALSE(
        check_access(acl, {"plugin:x|remote", "main", "main", kOwnPage, PageKind::local}).ok());
    EXPECT_TRUE(
        check_access(acl, {"plugin:x|webview", "any", "panel-1", kOwnPage, PageKind::local}).ok());
    EXPECT_FALSE(
        check_access(acl, {"plugin:x|webview", "panel-1", "any", kOwnPage, PageKind::local}).ok());
    EXPECT_FALSE(
        check_access(acl, {"plugin:x|denied", "main", "main", kOwnPage, PageKind::local}).ok());
}

TEST(AccessChecker, HookShape) {
    // The second argument names commands that skip the check altogether.
    const AccessChecker checker(build_access_control(), {"plugin:__channel__|fetch"});
    // The page's kind is the bridge's: the checker does not read the address again.
    const auto own = [](const char* window) { return CallSource{window, window, kOwnPage, true}; };
    const auto web = [](const char* window) { return CallSource{window, window, kWebPage, false}; };
    EXPECT_TRUE(checker.check("plugin:dialog|open", own("main")).ok());
    EXPECT_TRUE(checker.check("plugin:store|get", own("tab-1")).ok());
    EXPECT_EQ(checker.check("plugin:dialog|open", own("other")).error(),
              "Command plugin:dialog|open not allowed by ACL");
    EXPECT_TRUE(checker.check("stat", own("other")).ok());
    EXPECT_EQ(checker.check("stat", web("main")).error(), "Command stat not allowed by ACL");
    // The address is the program's own but the flag says otherwise, and the flag decides.
    EXPECT_EQ(
        checker.check("plugin:dialog|open", CallSource{"main", "main", kOwnPage, false}).error(),
        "Command plugin:dialog|open not allowed by ACL");
    // The framework's internal channel fetch is never checked.
    EXPECT_TRUE(checker.check("plugin:__channel__|fetch", web("other")).ok());
}

// No origin is passed, so the answer depends on the name alone. Order counts in the comparison:
// the command's own scopes come first, then the plugin's global one. A granted command without
// scopes gives an empty list.
TEST(ScopesOf, EveryScopeThatACallCanReceive) {
    const AccessControl acl = build_access_control();
    EXPECT_EQ(scopes_of(acl, "plugin:opener|open_url"),
              (std::vector<const AccessScope*>{&acl.command_scopes.at(1),
                                               &acl.global_scopes.at("opener")}));
    EXPECT_EQ(scopes_of(acl, "plugin:opener|reveal_item_in_dir"),
              std::vector<const AccessScope*>{&acl.global_scopes.at("opener")});
    EXPECT_EQ(scopes_of(acl, "plugin:fs|read_file"),
              std::vector<const AccessScope*>{&acl.global_scopes.at("fs")});
    EXPECT_TRUE(scopes_of(acl, "plugin:dialog|open").empty());
}

} // namespace
} // namespace vexil
