/*
 * Builds a real folder tree, points the process environment at it, and asks the FsScope made from
 * the program's access list which paths it admits. A test names a path by a shorthand, expand
 * turns it into a full path, and admit resolves links and ".." before judging it, so the tests
 * check where a path leads and not how it is spelled. The last two tests need no scope and call
 * path resolution and pattern compiling directly. Environment and current folder belong to the
 * whole process, so these tests must not run side by side within one.
 */
#include "config/access_list.hpp"
#include "framework/fs_scope.hpp"
#include "support/deep_link.hpp"
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>

namespace vexil {
namespace {

using config::build_access_control;

using vexil::testing::TempDir;

// A home of its own with the XDG folders, the temporary folder and a folder outside every
// scope, and the file-access scope of the program's access list over them.
class FsScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The app.test folders below config and cache are not created, so the cases that lie in
        // them also show that a missing folder can be admitted.
        for (const char* d : {"home", "data", "config", "cache", "tmp", "outside"})
            fs::create_directories(root_ / d);
        // The variables have to be set before the resolver and the scope below are built, or the
        // scope would cover the real user's folders.
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        fs::create_directories(app_data());
        touch(app_data() / "notes.json");
        touch(outside() / "secret");
        const AccessControl acl = build_access_control();
        scope_ =
            std::make_unique<FsScope>(std::vector<const AccessScope*>{&acl.global_scopes.at("fs")},
                                      scope_folders(PathResolver("app.test")));
    }
    // The variables would otherwise still name this test's folders when a later test in the same
    // process reads them.
    void TearDown() override {
        for (const char* v :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            unsetenv(v);
    }

    // The temporary stream closes at the end of the statement, so the file is on disk on return. A
    // missing parent folder makes the call fail silently.
    static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
    fs::path app_data() const { return root_ / "data" / "app.test"; }
    fs::path outside() const { return root_ / "outside"; }
    // Expands the test's own shorthands at the head of a path.
    fs::path expand(const std::string& p) const {
        // No head is a prefix of another, so the order of the entries does not matter.
        const std::pair<std::string, fs::path> heads[] = {
            {"@data", app_data()},
            {"@config", root_ / "config" / "app.test"},
            {"@cache", root_ / "cache" / "app.test"},
            {"@tmp", root_ / "tmp"},
            {"@outside", outside()},
            {"@root", root_},
        };
        // The rest is joined as text because it starts with a slash, and the path operator "/"
        // would drop the folder in front of an absolute part. ".." also survives, so "@data/../x"
        // reaches admit unsimplified.
        for (const auto& [head, folder] : heads)
            if (p.starts_with(head)) return folder.string() + p.substr(head.size());
        // "/etc/passwd" and the empty string have no shorthand and reach admit unchanged.
        return p;
    }
    bool allowed(const std::string& p, FinalLink f = FinalLink::follow) const {
        return scope_->admit(expand(p).string(), f).ok();
    }

    // Has to stay declared before root_, whose initializer reads it.
    TempDir tmp_;
    fs::path root_ = tmp_.path();
    std::unique_ptr<FsScope> scope_;
};

// One row of the table below. gtest builds the test's name from the field name, so it must be
// unique and hold just letters, digits and underscores.
struct PathCase {
    const char* name;
    const char* path;
    bool allowed;
};

// gtest finds this by the argument's type and uses it in failure output; without it the struct
// would be shown as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

class FsScopePaths : public FsScopeTest, public ::testing::WithParamInterface<PathCase> {};

// A refusal quotes the path as it was asked for, so the message for "@data/x/../cookies" still
// contains the "..".
TEST_P(FsScopePaths, AllowAndDeny) {
    const auto r = scope_->admit(expand(GetParam().path).string(), FinalLink::follow);
    EXPECT_EQ(r.ok(), GetParam().allowed) << expand(GetParam().path);
    if (!r) {
        EXPECT_EQ(r.error(), "forbidden path: " + expand(GetParam().path).string());
    }
}

// Lookalikes such as cookies2 and app.test2 show that names are compared whole and not by their
// beginning. In dot_dot_after_missing the first ".." cancels the missing folder, the next two
// climb from app.test to the root, and the path ends at outside/secret.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsScopePaths,
    ::testing::Values(
        PathCase{"data_folder", "@data", true}, PathCase{"data_file", "@data/notes.json", true},
        PathCase{"hidden_folder_below_data", "@data/.cache/deep/x.json", true},
        PathCase{"not_yet_existing", "@data/new/folder/file.txt", true},
        PathCase{"config", "@config/settings.json", true}, PathCase{"cache", "@cache/a/b", true},
        PathCase{"log", "@data/logs/today.log", true}, PathCase{"temp", "@tmp/x.pdf", true},
        PathCase{"dot_dot_inside", "@data/sub/../notes.json", true},
        PathCase{"cookies", "@data/cookies", false},
        PathCase{"hsts", "@data/hsts-storage.sqlite", false},
        PathCase{"webkit_cache_below", "@data/WebKitCache/Version 16/x", false},
        PathCase{"webkit_cache_itself", "@data/WebKitCache", false},
        PathCase{"localstorage", "@data/localstorage/thevexil_localhost_0.localstorage", false},
        PathCase{"storage", "@data/storage/a", false},
        PathCase{"cookies_through_dot_dot", "@data/x/../cookies", false},
        PathCase{"cookies_lookalike", "@data/cookies2", true},
        PathCase{"outside", "@outside/secret", false},
        PathCase{"home", "@root/home/.bashrc", false}, PathCase{"etc", "/etc/passwd", false},
        PathCase{"sibling_identifier", "@root/data/app.test2/x", false},
        PathCase{"data_home_itself", "@root/data", false},
        PathCase{"dot_dot_escape", "@data/../../outside/secret", false},
        PathCase{"dot_dot_after_missing", "@data/missing/../../../outside/secret", false},
        PathCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With link-out leading to root/outside, "link-out/../outside/secret" climbs to the root and ends
// at the outside secret. Cancelling the ".." as text would wrongly leave it inside the data
// folder.
TEST_F(FsScopeTest, SymbolicLinksCannotLeadOutside) {
    fs::create_directory_symlink(outside(), app_data() / "link-out");
    fs::create_symlink(outside() / "not-yet", app_data() / "dangling");
    fs::create_symlink(app_data() / "cookies", root_ / "tmp" / "to-cookies");
    fs::create_symlink(app_data() / "notes.json", outside() / "link-in");

    EXPECT_FALSE(allowed("@data/link-out/secret"));
    EXPECT_FALSE(allowed("@data/link-out/new/file"));
    // ".." after a link applies to where the link leads, as the kernel does it.
    EXPECT_FALSE(allowed("@data/link-out/../outside/secret"));
    // A link met again after ".." has stepped back out of a missing folder is still followed.
    EXPECT_FALSE(allowed("@data/missing/../link-out/secret"));
    EXPECT_FALSE(allowed("@data/link-out"));
    // The link itself lies inside: an operation on the link (remove, lstat) may act on it.
    EXPECT_TRUE(allowed("@data/link-out", FinalLink::keep));
    // The target does not exist yet, but a write through the link would create it outside, so a
    // missing target must not make the link acceptable.
    EXPECT_FALSE(allowed("@data/dangling"));
    // The link lies in the allowed temporary folder, yet the deny entry for cookies applies to
    // where it leads.
    EXPECT_FALSE(allowed("@tmp/to-cookies"));
    // A link from outside into the scope is admitted, and the command acts on its target.
    auto in = scope_->admit((outside() / "link-in").string(), FinalLink::follow);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in, app_data() / "notes.json");
}

TEST_F(FsScopeTest, WhatCannotBeResolvedIsRefused) {
    // The kernel follows the chain outside; resolving it fails on its length, which must not
    // count as "does not exist".
    const vexil::testing::DeepLink deep(app_data(), outside());
    // Here the file at the end exists outside. The next line asks for a missing one with keep,
    // which spares just the last name from being followed, so the chain before it must still be
    // resolved.
    EXPECT_FALSE(scope_->admit(deep.through() + "/secret", FinalLink::follow).ok());
    EXPECT_FALSE(scope_->admit(deep.through() + "/new", FinalLink::keep).ok());
}

TEST_F(FsScopeTest, LinkLoopIsRefused) {
    fs::create_symlink(app_data() / "b", app_data() / "a");
    fs::create_symlink(app_data() / "a", app_data() / "b");
    EXPECT_FALSE(allowed("@data/a"));
    // Keep leaves the last name unresolved, so the loop between a and b is never entered and the
    // link can still be removed.
    EXPECT_TRUE(allowed("@data/a", FinalLink::keep));
}

TEST_F(FsScopeTest, RunTimeAdditionsWidenTheScope) {
    fs::create_directories(outside() / "docs" / "sub");
    touch(outside() / "picked.pdf");
    // Refused first, so that the later admission can come from nothing but the addition.
    EXPECT_FALSE(allowed("@outside/picked.pdf"));

    scope_->allow_file(outside() / "picked.pdf");
    EXPECT_TRUE(allowed("@outside/picked.pdf"));
    EXPECT_FALSE(allowed("@outside/picked.pdf.bak"));

    // Without recursion the folder and its direct entries are admitted, while docs/sub/b.txt lies
    // one level too deep.
    scope_->allow_dir(outside() / "docs", false);
    EXPECT_TRUE(allowed("@outside/docs"));
    EXPECT_TRUE(allowed("@outside/docs/a.txt"));
    EXPECT_FALSE(allowed("@outside/docs/sub/b.txt"));
    EXPECT_FALSE(allowed("@outside/docs2/a.txt"));

    // Adding the same folder again with recursion widens the earlier entry.
    scope_->allow_dir(outside() / "docs", true);
    EXPECT_TRUE(allowed("@outside/docs/sub/b.txt"));
}

TEST_F(FsScopeTest, DenyEntriesWinOverRunTimeAdditions) {
    scope_->allow_dir(root_ / "data", true);
    // Proves that the addition took effect, so the refusals after it come from the deny entries.
    EXPECT_TRUE(allowed("@root/data/other.app/x"));
    EXPECT_FALSE(allowed("@data/cookies"));
    EXPECT_FALSE(allowed("@data/WebKitCache/x"));
}

// The folder is added under its link name. Requests are judged by their resolved path, and
// home/alias/x resolves to outside/real/x, so both spellings are admitted.
TEST_F(FsScopeTest, AdditionsThroughALinkCoverTheTarget) {
    fs::create_directories(outside() / "real");
    fs::create_directory_symlink(outside() / "real", root_ / "home" / "alias");
    scope_->allow_dir(root_ / "home" / "alias", true);
    EXPECT_TRUE(allowed("@outside/real/x"));
    EXPECT_TRUE(allowed("@root/home/alias/x"));
}

TEST(RealPath, RelativePathsCountFromTheCurrentFolder) {
    TempDir tmp;
    // The temporary folder may itself be reached through a link, so the expected value starts from
    // its canonical form.
    const fs::path real = fs::canonical(tmp.path());
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path());
    auto r = resolve_real_path("a/./b/../c", FinalLink::follow);
    // Restored before the assertion, which leaves the test on failure and would strand the process
    // in this test's folder.
    fs::current_path(before);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, real / "a" / "c");
}

TEST(PathPattern, UnknownOrAbsentVariablesAreLeftOut) {
    ScopeFolders folders;
    // The other folders stay empty, and a pattern that starts with one of them gives no pattern
    // instead of one that matches from the file system's root.
    folders.app_data = "/srv/data";
    EXPECT_FALSE(PathPattern::compile("$APPCONFIG/**", folders).has_value());
    EXPECT_FALSE(PathPattern::compile("$HOME/**", folders).has_value());
    EXPECT_FALSE(PathPattern::compile("relative/**", folders).has_value());
    auto p = PathPattern::compile("$APPDATA/*.json", folders);
    ASSERT_TRUE(p.has_value());
    // A single star also covers a leading dot but does not cross a slash, and "/srv/database" does
    // not count as lying below "/srv/data".
    EXPECT_TRUE(p->matches("/srv/data/.hidden.json"));
    EXPECT_FALSE(p->matches("/srv/data/a/b.json"));
    EXPECT_FALSE(p->matches("/srv/database/b.json"));
}

} // namespace
} // namespace vexil
