/*
 * Tests watching at two levels: a table feeds batches of changes straight into fs_change_payload,
 * and the fixture tests run the watch commands through a harness on a temporary folder and wait
 * for the events it collects. A watch command answers with an id, and each event carries the id of
 * its watch, so the fixture's helpers can tell apart watches that run side by side. The registry
 * and the path scope are shared with the app's state, and the folder has to be allowed in the
 * scope before a watch on it is accepted.
 */
#include "files/path_scope.hpp"
#include "files/watch_commands.hpp"
#include "support/command_harness.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <unistd.h>

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::Event;
using vexil::testing::json_of;
using vexil::testing::TempDir;

// One batch of raw changes for a watch and the event body it must turn into.
struct PayloadCase {
    const char* name;
    WatchContext context;
    std::vector<DebouncedChange> batch;
    Json expected; // null: nothing sent
};

void PrintTo(const PayloadCase& c, std::ostream* os) {
    *os << c.name;
}

class FsChangePayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(FsChangePayloadTest, Builds) {
    // A batch that leaves nothing to report must give a null Json, not an object with an empty
    // path list.
    EXPECT_EQ(fs_change_payload(GetParam().context, GetParam().batch), GetParam().expected);
}

// The id is the same one payload() expects. Here resolved is the real folder that changes are
// reported under, base is the path as the caller gave it, and filter, when set, is the one file
// name to keep.
WatchContext context(std::string resolved, std::string base,
                     std::optional<std::string> filter = std::nullopt) {
    return WatchContext{{}, "watch-1", std::move(resolved), std::move(base), std::move(filter)};
}

// Paths are compared as a list, so their order in the batch has to survive.
Json payload(std::vector<std::string> paths, bool continuous) {
    return Json{{"id", "watch-1"}, {"paths", paths}, {"continuous", continuous}};
}

// With resolved "/real/docs" and base "/link", "/real/docs/sub/a" becomes "/link/sub/a" and the
// root itself becomes "/link". The prefix is matched by whole components, so "/dd/a" is not under
// "/d". The continuous flag is taken over the whole batch before the name filter: "/d/other" is
// dropped, yet its true still marks the event. In SameTextOnce the bytes FF and FE both turn into
// U+FFFD, and the two equal texts are sent once, at the first one's place.
INSTANTIATE_TEST_SUITE_P(
    Cases, FsChangePayloadTest,
    ::testing::Values(PayloadCase{"PlainPathsKept",
                                  context("/d", "/d"),
                                  {{"/d/a", false}, {"/d/b", false}},
                                  payload({"/d/a", "/d/b"}, false)},
                      PayloadCase{"AnyContinuousMakesBatchContinuous",
                                  context("/d", "/d"),
                                  {{"/d/a", false}, {"/d/b", true}},
                                  payload({"/d/a", "/d/b"}, true)},
                      PayloadCase{"UnderResolvedRootMovedToBase",
                                  context("/real/docs", "/link"),
                                  {{"/real/docs/sub/a", false}, {"/real/docs", false}},
                                  payload({"/link/sub/a", "/link"}, false)},
                      PayloadCase{"LinkPathsStayAsReported",
                                  context("/real/docs", "/link"),
                                  {{"/link/a", false}},
                                  payload({"/link/a"}, false)},
                      PayloadCase{"RelativeBaseAgain",
                                  context("/cwd/sub", "sub"),
                                  {{"/cwd/sub/f", false}},
                                  payload({"sub/f"}, false)},
                      PayloadCase{"ComponentsNotBytes",
                                  context("/d", "/x"),
                                  {{"/dd/a", false}},
                                  payload({"/dd/a"}, false)},
                      PayloadCase{"NameFilterKeepsOnlyTheFile",
                                  context("/d", "/d", "f.txt"),
                                  {{"/d/other", true}, {"/d/f.txt", false}},
                                  payload({"/d/f.txt"}, true)},
                      PayloadCase{"NameFilterLeavesNothing",
                                  context("/d", "/d", "f.txt"),
                                  {{"/d/other", true}},
                                  nullptr},
                      PayloadCase{"SameTextOnce",
                                  context("/d", "/d"),
                                  {{"/d/\xFF", false}, {"/d/a", false}, {"/d/\xFE", false}},
                                  payload({"/d/\xEF\xBF\xBD", "/d/a"}, false)}),
    [](const auto& info) { return std::string(info.param.name); });

class WatchCommandsTest : public ::testing::Test {
protected:
    // Runs before each test, so each one starts with an empty registry and a scope that allows its
    // own temporary folder.
    void SetUp() override {
        h.app().state().manage(registry);
        h.app().state().manage(scope);
        scope_allow_dir(*scope, dir.str());
        register_watch_commands(h.table());
    }

    // A refused call is recorded as a failure but does not stop the test. A reply that is not a
    // string gives an empty id.
    std::string watch(const std::string& command, Json args) {
        const Reply r = h.call(command, std::move(args));
        EXPECT_EQ(error_of(r), "");
        return json_of(r).is_string() ? json_of(r).get<std::string>() : std::string();
    }

    // The paths reported for a watch so far, and whether any report was continuous.
    std::set<std::string> reported(const std::string& id) {
        // This takes what has arrived so far and does not wait. A path missing here means
        // something only after a later change has been waited for.
        std::set<std::string> out;
        for (const Event& e : h.events())
            if (e.name == kFsChangeEvent && e.payload["id"] == id)
                for (const Json& p : e.payload["paths"])
                    out.insert(p.get<std::string>());
        return out;
    }

    // Waits until every path has been reported for the watch.
    bool wait_reported(const std::string& id, const std::vector<std::string>& paths) {
        // The set is rebuilt from the collected events at each check, so the paths may come in
        // several events and in any order. Additional paths do not matter; a test that forbids
        // them checks reported() afterwards.
        return h.wait_for_events([&](const std::vector<Event>& events) {
            std::set<std::string> seen;
            for (const Event& e : events)
                if (e.name == kFsChangeEvent && e.payload["id"] == id)
                    for (const Json& p : e.payload["paths"])
                        seen.insert(p.get<std::string>());
            return std::all_of(paths.begin(), paths.end(), [&](auto& p) { return seen.count(p); });
        });
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the harness that
    // runs the watches on it.
    TempDir dir;
    CommandHarness h;
    std::shared_ptr<WatchRegistry> registry = std::make_shared<WatchRegistry>();
    std::shared_ptr<PathScope> scope = std::make_shared<PathScope>();
};

TEST_F(WatchCommandsTest, RecursiveWatchSeesCreateModifyRenameDelete) {
    const std::string d = dir.str();
    const std::string id = watch("watch_path", Json{{"path", d}, {"recursive", true}});
    // The prefix "watch-" takes 6 characters, which leaves 32 for the part that tells watches
    // apart.
    ASSERT_EQ(id.size(), 38u);
    EXPECT_TRUE(id.starts_with("watch-"));
    // A folder made after the watch is watched too.
    fs::create_directories(dir / "sub/deeper");
    // Each step waits for its own report before the next change is made, so a failed wait points
    // at the step that went unseen.
    ASSERT_TRUE(wait_reported(id, {d + "/sub"}));
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before the wait begins.
    std::ofstream(dir / "sub/deeper/a.txt") << "one";
    ASSERT_TRUE(wait_reported(id, {d + "/sub/deeper/a.txt"}));
    fs::rename(dir / "sub/deeper/a.txt", dir / "sub/deeper/b.txt");
    ASSERT_TRUE(wait_reported(id, {d + "/sub/deeper/b.txt"}));
    fs::remove(dir / "sub/deeper/b.txt");
    // The rename has already reported b.txt, so waiting for that name again would prove nothing
    // about removal. The check uses a fresh name instead, and a late report about b.txt cannot
    // satisfy it.
    h.clear_events();
    std::ofstream(dir / "sub/deeper/c.txt") << "two";
    // The file is gone again right after it was made; the change must be reported all the same.
    fs::remove(dir / "sub/deeper/c.txt");
    ASSERT_TRUE(wait_reported(id, {d + "/sub/deeper/c.txt"}));
    // Ending a watch forgets its id, so the first call answers true and a repeat answers false
    // without an error.
    EXPECT_EQ(json_of(h.call("unwatch_path", Json{{"id", id}})), true);
    EXPECT_EQ(json_of(h.call("unwatch_path", Json{{"id", id}})), false);
}

TEST_F(WatchCommandsTest, PlainWatchSeesOnlyItsOwnEntries) {
    fs::create_directories(dir / "a/b");
    // A null recursive counts as not recursive.
    const std::string id = watch("watch_path", Json{{"path", dir.str()}, {"recursive", nullptr}});
    std::ofstream(dir / "a/b/deep.txt") << "x";
    std::ofstream(dir / "top.txt") << "x";
    ASSERT_TRUE(wait_reported(id, {dir.str() + "/top.txt"}));
    // The deep change came first, so it would have been reported by now.
    EXPECT_EQ(reported(id).count(dir.str() + "/a/b/deep.txt"), 0u);
    h.call("unwatch_path", Json{{"id", id}});
}

TEST_F(WatchCommandsTest, WatchFileSeesItsCreationAndNothingElse) {
    const std::string file = dir.str() + "/later.txt";
    // The file does not exist yet. Only its folder has to, as the ParentNotFolder row below shows.
    const std::string id = watch("watch_file", Json{{"path", file}});
    std::ofstream(dir / "other.txt") << "x";
    std::ofstream(file) << "x";
    ASSERT_TRUE(wait_reported(id, {file}));
    // The whole set is compared, so a report about other.txt, which was written first, would fail
    // here.
    EXPECT_EQ(reported(id), std::set<std::string>{file});
    h.call("unwatch_path", Json{{"id", id}});
}

TEST_F(WatchCommandsTest, TwoWatchesOfOnePathReportEachWithItsId) {
    const std::string first = watch("watch_path", Json{{"path", dir.str()}});
    const std::string second = watch("watch_path", Json{{"path", dir.str()}});
    EXPECT_NE(first, second);
    std::ofstream(dir / "f") << "x";
    EXPECT_TRUE(wait_reported(first, {dir.str() + "/f"}));
    EXPECT_TRUE(wait_reported(second, {dir.str() + "/f"}));
    // Ending one leaves the other watching.
    h.call("unwatch_path", Json{{"id", first}});
    // Drops the reports about f, so that whatever is found for the first id below must have come
    // after its watch ended.
    h.clear_events();
    std::ofstream(dir / "g") << "x";
    EXPECT_TRUE(wait_reported(second, {dir.str() + "/g"}));
    // The wait for g on the second watch comes first; without it, an empty set could just mean
    // that no report had arrived yet.
    EXPECT_TRUE(reported(first).empty());
    h.call("unwatch_path", Json{{"id", second}});
}

TEST_F(WatchCommandsTest, WatchThroughLinkReportsUnderTheLink) {
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    const std::string link = dir.str() + "/link";
    const std::string id = watch("watch_path", Json{{"path", link}});
    // The change is made through the real folder, but the report must use the link, the path the
    // caller asked to watch.
    std::ofstream(dir / "real/f") << "x";
    EXPECT_TRUE(wait_reported(id, {link + "/f"}));
    h.call("unwatch_path", Json{{"id", id}});
}

TEST_F(WatchCommandsTest, RelativeRootReportsRelativePaths) {
    fs::create_directories(dir / "sub");
    // The working directory belongs to the whole process, so each test that relies on relative
    // paths sets it first.
    ASSERT_EQ(::chdir(dir.str().c_str()), 0);
    const std::string id = watch("watch_path", Json{{"path", "sub"}});
    std::ofstream(dir / "sub/f") << "x";
    EXPECT_TRUE(wait_reported(id, {"sub/f"}));
    h.call("unwatch_path", Json{{"id", id}});
}

// The path and the error are functions because the temporary folder's name is known only once the
// test runs.
struct RefusalCase {
    const char* name;
    const char* command;
    std::function<std::string(const std::string& dir)> path;
    std::function<std::string(const std::string& dir)> error;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WatchRefusalTest : public WatchCommandsTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(WatchRefusalTest, Refuses) {
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "sub");
    // The target "gone" is never created, so the link itself exists but leads nowhere.
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::chdir(dir.str().c_str()), 0);
    const std::string path = GetParam().path(dir.str());
    EXPECT_EQ(error_of(h.call(GetParam().command, Json{{"path", path}})),
              GetParam().error(dir.str()));
}

// A dangling link is refused with the same text as a missing path. "sub/.." is an existing folder,
// but ".." is no file name, so watch_file refuses it as not a file. For "file/x" the message names
// the parent, which exists but is not a folder. A bare "name" has no parent part, so its message
// ends after the colon even though the working directory exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchRefusalTest,
    ::testing::Values(
        RefusalCase{"OutsideScope", "watch_path", [](auto&) { return std::string("/"); },
                    [](auto&) { return std::string("путь вне разрешённой области: /"); }},
        RefusalCase{"FileOutsideScope", "watch_file", [](auto&) { return std::string("/etc/x"); },
                    [](auto&) { return std::string("путь вне разрешённой области: /etc/x"); }},
        RefusalCase{"Missing", "watch_path", [](auto& d) { return d + "/none"; },
                    [](auto& d) { return "путь не существует: " + d + "/none"; }},
        RefusalCase{"Dangling", "watch_path", [](auto& d) { return d + "/dangling"; },
                    [](auto& d) { return "путь не существует: " + d + "/dangling"; }},
        RefusalCase{"NoFinalName", "watch_file", [](auto& d) { return d + "/sub/.."; },
                    [](auto& d) { return "не файл: " + d + "/sub/.."; }},
        RefusalCase{"ParentNotFolder", "watch_file", [](auto& d) { return d + "/file/x"; },
                    [](auto& d) { return "папка не существует: " + d + "/file"; }},
        RefusalCase{"BareName", "watch_file", [](auto&) { return std::string("name"); },
                    [](auto&) { return std::string("папка не существует: "); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchCommandsTest, UnwatchUnknownIdAnswersFalse) {
    EXPECT_EQ(json_of(h.call("unwatch_path", Json{{"id", "watch-none"}})), false);
    // A missing id is an argument error, unlike an unknown one, which is a normal answer of false.
    EXPECT_EQ(error_of(h.call("unwatch_path", Json::object())),
              "invalid args `id` for command `unwatch_path`: command unwatch_path missing required "
              "key id");
}

} // namespace
} // namespace vexil::files
