/*
 * Checks path handling at two levels: the helpers that split a path are called directly, and the
 * commands built on them go through the harness with JSON arguments. The path answers asserted
 * here are worked out from the text, while the folder answers depend on the environment that the
 * fixture's base class sets up. The application's identity commands are tested at the end with a
 * harness of their own.
 */
#include "plugins/path_commands.hpp"

#include "plugin_home.hpp"
#include "plugins/app_commands.hpp"
#include "plugins/base_dirs.hpp"

namespace vexil::plugins {
namespace {

using namespace vexil::testing;

TEST(PathParts, BasenameDirnameExtname) {
    // An absent value means that the path has no such part, which differs from an empty string: a
    // bare file name has the folder "", and "b." has the extension "".
    struct Case {
        const char* path;
        std::optional<std::string> base, dir, ext;
    };
    // A trailing slash is ignored, so "/a/b/" has the name b and the folder /a. A leading dot
    // starts no extension, as .bashrc shows. A path ending in ".." has no name but still has a
    // folder.
    const Case cases[] = {
        {"/a/b/c.txt", "c.txt", "/a/b", "txt"},
        {"/a/b/", "b", "/a", std::nullopt},
        {"c.tar.gz", "c.tar.gz", "", "gz"},
        {".bashrc", ".bashrc", "", std::nullopt},
        {"/a//b.", "b.", "/a", ""},
        {"/x", "x", "/", std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"a/..", std::nullopt, "a", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_basename(c.path), c.base) << c.path;
        EXPECT_EQ(path_dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(path_extname(c.path), c.ext) << c.path;
    }
}

class PathCommands : public PluginHome {
protected:
    PathCommands() { add_path_commands(harness_.table()); }
    Reply call(const char* command, Json args) {
        return harness_.call(std::string("plugin:path|") + command, std::move(args));
    }
};

TEST_F(PathCommands, AnswersAndRefusals) {
    // The parts are joined and then tidied: /a/b/../c becomes /a/c, the empty part adds nothing,
    // and d follows.
    EXPECT_EQ(json_of(call("join", {{"paths", {"/a", "b/", "../c", "", "d"}}})), "/a/c/d");
    // The first ".." cancels a. The second has nothing left to cancel and stays, because a
    // relative path may climb above its start.
    EXPECT_EQ(json_of(call("join", {{"paths", {"a", "..", ".."}}})), "..");
    // Here the third ".." finds nothing above the root and is dropped, unlike in a relative path.
    EXPECT_EQ(json_of(call("normalize", {{"path", "/a/./b/../../../c"}})), "/c");
    EXPECT_EQ(json_of(call("normalize", {{"path", ""}})), ".");
    // An absolute part discards all before it: /x/y and ../z give /x/z, then /abs starts afresh
    // and q is added.
    EXPECT_EQ(json_of(call("resolve", {{"paths", {"/x/y", "../z", "/abs", "q"}}})), "/abs/q");
    EXPECT_EQ(json_of(call("resolve", {{"paths", {"rel"}}})),
              (std::filesystem::current_path() / "rel").string());
    EXPECT_EQ(json_of(call("basename", {{"path", "/a/report.pdf"}, {"ext", ".pdf"}})), "report");
    // The suffix is not removed when it is the whole name, since nothing would be left.
    EXPECT_EQ(json_of(call("basename", {{"path", "/a/.pdf"}, {"ext", ".pdf"}})), ".pdf");
    EXPECT_EQ(json_of(call("is_absolute", {{"path", "/a"}})), true);
    EXPECT_EQ(json_of(call("is_absolute", {{"path", "a"}})), false);
    EXPECT_EQ(error_of(call("dirname", {{"path", "/"}})), "path does not have a parent");
    EXPECT_EQ(error_of(call("extname", {{"path", "/a/b"}})), "path does not have an extension");
    EXPECT_EQ(error_of(call("basename", {{"path", "/"}})), "could not get the basename");
    // The arguments are checked for their type before the command runs, so a lone string is not
    // taken as a list of one.
    EXPECT_EQ(error_of(call("join", {{"paths", "a"}})),
              "invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", "
              "expected a sequence");
}

TEST_F(PathCommands, FoldersByNumber) {
    // The page sends the folder as the enumeration's number. Data, local data and logs share the
    // application's data folder, while configuration and cache have their own, each ending in the
    // identifier.
    const std::pair<BaseDirectory, std::filesystem::path> cases[] = {
        {BaseDirectory::app_data, app_data()},
        {BaseDirectory::app_local_data, app_data()},
        {BaseDirectory::app_config, root_ / "config" / "app.test"},
        {BaseDirectory::app_cache, root_ / "cache" / "app.test"},
        {BaseDirectory::app_log, app_data() / "logs"},
        {BaseDirectory::temp, root_ / "tmp"},
        {BaseDirectory::home, root_ / "home"},
        {BaseDirectory::config, root_ / "config"},
    };
    for (const auto& [dir, path] : cases)
        EXPECT_EQ(
            json_of(call("resolve_directory", {{"directory", static_cast<std::uint32_t>(dir)}})),
            path.string())
            << static_cast<int>(dir);
    // The bare number 14 pins the value that pages send for the data folder, which a renumbered
    // enumeration would break. The optional path is appended to the folder.
    EXPECT_EQ(json_of(call("resolve_directory", {{"directory", 14u}, {"path", "s/x.json"}})),
              (app_data() / "s" / "x.json").string());
    // No user-dirs file names a download folder here.
    EXPECT_EQ(error_of(call("resolve_directory", {{"directory", 7u}})), "unknown path");
    EXPECT_EQ(error_of(call("resolve_directory", {{"directory", 99u}})), "unknown path");
}

TEST(AppCommands, Identity) {
    CommandHarness harness;
    add_app_commands(harness.table(), AppInfo{"Vexil", "1.2.3", "app.thevexil"});
    EXPECT_EQ(json_of(harness.call("plugin:app|name")), "Vexil");
    EXPECT_EQ(json_of(harness.call("plugin:app|version")), "1.2.3");
    EXPECT_EQ(json_of(harness.call("plugin:app|identifier")), "app.thevexil");
    EXPECT_EQ(json_of(harness.call("plugin:app|framework_version")), kFrameworkVersion);
    EXPECT_EQ(json_of(harness.call("plugin:app|supports_multiple_windows")), true);
    const Json id = json_of(harness.call("plugin:app|register_listener",
                                         {{"event", "back"}, {"handler", "__CHANNEL__:3"}}));
    ASSERT_TRUE(id.is_number_unsigned());
    // A listener is found by event and id together. The failed removal leaves it registered, which
    // the successful one below proves.
    EXPECT_EQ(
        error_of(harness.call("plugin:app|remove_listener", {{"event", "other"}, {"id", id}})),
        "listener " + id.dump() + " of event other not found");
    EXPECT_TRUE(
        answered_null(harness.call("plugin:app|remove_listener", {{"event", "back"}, {"id", id}})));
}

} // namespace
} // namespace vexil::plugins
