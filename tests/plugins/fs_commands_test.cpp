/*
 * Sends file commands through the command table of a test application and checks both the replies
 * and what is left on disk. The fixture builds the scope from the program's own access list and
 * fills a data folder with admitted, hidden, denied and linked entries, beside an outside folder
 * that must stay out of reach. Tests name files by short heads that are turned into real paths,
 * and read a reply as JSON, bytes or an error text. Later tests load the blocking pool with reads
 * of a FIFO, swap a folder while commands run, and watch for changes through a page channel.
 */
#include "plugins/fs_commands.hpp"

#include "base/unique_fd.hpp"
#include "config/access_list.hpp"
#include "files/path_watch.hpp"
#include "plugin_home.hpp"
#include "plugins/app_commands.hpp"
#include "support/byte_text.hpp"
#include "support/eventually.hpp"
#include "support/folder_swap.hpp"

#include <algorithm>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace vexil::plugins {
namespace {

using namespace vexil::testing;

class FsCommands : public PluginHome {
protected:
    FsCommands() {
        const AccessControl acl = config::build_access_control();
        // Made before the commands are added, because they are handed this same shared scope.
        scope_ =
            std::make_shared<FsScope>(std::vector<const AccessScope*>{&acl.global_scopes.at("fs")},
                                      scope_folders(harness_.app().paths()));
        add_fs_commands(harness_.table(), scope_, files::watch_paths);
        // Needed for plugin:resources|close, which ends the ids that the file commands give out.
        add_resources_commands(harness_.table());

        // Each file holds a different text, so the text read tells which file was reached. The
        // lengths matter as well: the size test counts on notes.txt starting with 6 bytes.
        write(app_data() / "notes.txt", "inside");
        std::filesystem::create_directories(app_data() / ".hidden");
        write(app_data() / ".hidden" / "n.txt", "hidden");
        write(app_data() / "cookies", "cookie");
        std::filesystem::create_directories(app_data() / "WebKitCache");
        write(app_data() / "WebKitCache" / "x", "cache");
        write(root_ / "tmp" / "t.txt", "temp");
        write(outside() / "secret", "secret");
        // Both links lie inside the admitted folder but lead out of it, one as a folder on the way
        // and one as the last part of a path.
        std::filesystem::create_directory_symlink(outside(), app_data() / "link_out");
        std::filesystem::create_symlink(outside() / "secret", app_data() / "link_file");
    }

    // "@data", "@tmp" and "@outside" at the head of a path stand for the test's folders.
    std::string at(const std::string& p) const {
        // Only the head is replaced and the rest is joined on as plain text, so "." and ".." reach
        // the command unresolved. A path without a known head, such as notes.txt, comes back
        // unchanged, which the relative path cases need.
        for (const auto& [head, folder] : {std::pair{std::string("@data"), app_data()},
                                           std::pair{std::string("@tmp"), root_ / "tmp"},
                                           std::pair{std::string("@outside"), outside()}})
            if (p.starts_with(head)) return folder.string() + p.substr(head.size());
        return p;
    }

    Reply call(const char* command, Json args) {
        return harness_.call(std::string("plugin:fs|") + command, std::move(args));
    }
    // The payload is the raw body, so the path and the options travel as headers. With no options
    // the header is left out altogether instead of being sent empty.
    Reply write_file(const std::string& path, const std::string& body, std::string options = "") {
        Headers headers{{"x-path", path}};
        if (!options.empty()) headers.push_back({"x-options", options});
        return harness_.call_raw("plugin:fs|write_file", bytes_of(body), headers);
    }

    std::shared_ptr<FsScope> scope_;
};

TEST_F(FsCommands, ReadsOnlyWhatTheScopeAdmits) {
    struct Case {
        const char* path;
        const char* answer; // the text read, or the start of the refusal
    };
    // Dots that stay inside the folder are admitted, while those that climb out are refused, and
    // so are links that lead out. The missing file passes the scope and fails only when it is
    // opened, so its error comes from the system and not from the scope.
    const Case cases[] = {
        {"@data/notes.txt", "inside"},
        {"@data/.hidden/n.txt", "hidden"},
        {"@tmp/t.txt", "temp"},
        {"@data/./.hidden/../notes.txt", "inside"},
        {"@outside/secret", "forbidden path: "},
        {"@data/../../outside/secret", "forbidden path: "},
        {"@data/link_out/secret", "forbidden path: "},
        {"@data/link_file", "forbidden path: "},
        {"@data/cookies", "forbidden path: "},
        {"@data/WebKitCache/x", "forbidden path: "},
        {"@data/missing.txt", "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        const std::string path = at(c.path);
        const Reply r = call("read_text_file", {{"path", path}});
        const std::string expected = c.answer;
        // The expected text picks the form of the check: file content is compared as it is, a
        // refusal ends with the path, and a system error starts with it. In both errors the path
        // is the one asked for, with its dots and links unresolved.
        if (expected == "inside" || expected == "hidden" || expected == "temp") {
            EXPECT_EQ(json_of(r), expected) << c.path;
        } else if (expected.starts_with("forbidden")) {
            EXPECT_EQ(error_of(r), expected + path) << c.path;
        } else {
            EXPECT_EQ(error_of(r), path + ": " + expected) << c.path;
        }
    }
    // The binary read and the folder listing keep to the same scope.
    EXPECT_EQ(std::get<Bytes>(call("read_file", {{"path", at("@data/notes.txt")}})),
              bytes_of("inside"));
    EXPECT_EQ(error_of(call("read_file", {{"path", at("@data/link_file")}})),
              "forbidden path: " + at("@data/link_file"));
    EXPECT_EQ(error_of(call("read_dir", {{"path", at("@outside")}})),
              "forbidden path: " + at("@outside"));
    // A relative path with a base folder.
    EXPECT_EQ(
        json_of(call("read_text_file", {{"path", "notes.txt"}, {"options", {{"baseDir", 14u}}}})),
        "inside");
}

TEST_F(FsCommands, WritesCannotEscapeThroughLinksOrDotDot) {
    EXPECT_EQ(error_of(write_file(at("@data/link_file"), "evil")),
              "forbidden path: " + at("@data/link_file"));
    EXPECT_EQ(error_of(write_file(at("@data/link_out/new"), "evil")),
              "forbidden path: " + at("@data/link_out/new"));
    EXPECT_EQ(error_of(write_file(at("@data/../../outside/new"), "evil")),
              "forbidden path: " + at("@data/../../outside/new"));
    EXPECT_EQ(error_of(write_file(at("@data/cookies"), "evil")),
              "forbidden path: " + at("@data/cookies"));
    // The source is admitted here, so the refusal has to name the destination: both ends of a move
    // or a copy are checked.
    EXPECT_EQ(error_of(call("rename", {{"oldPath", at("@data/notes.txt")},
                                       {"newPath", at("@outside/notes.txt")}})),
              "forbidden path: " + at("@outside/notes.txt"));
    EXPECT_EQ(error_of(call("copy_file", {{"fromPath", at("@data/notes.txt")},
                                          {"toPath", at("@data/link_out/c")}})),
              "forbidden path: " + at("@data/link_out/c"));
    EXPECT_EQ(error_of(call("mkdir", {{"path", at("@outside/d")}})),
              "forbidden path: " + at("@outside/d"));
    // An error reply alone would not prove that nothing was touched, so the outside folder is
    // looked at too.
    EXPECT_EQ(read(outside() / "secret"), "secret");
    EXPECT_FALSE(std::filesystem::exists(outside() / "new"));
    EXPECT_FALSE(std::filesystem::exists(outside() / "notes.txt"));
    EXPECT_FALSE(std::filesystem::exists(outside() / "c"));
    // A folder holding what a deny entry keeps out is neither moved (into the temporary folder,
    // where it would be readable) nor removed whole.
    EXPECT_EQ(error_of(call("rename", {{"oldPath", at("@data")}, {"newPath", at("@tmp/moved")}})),
              "forbidden path: " + at("@data"));
    EXPECT_EQ(error_of(call("remove", {{"path", at("@data")}, {"options", {{"recursive", true}}}})),
              "forbidden path: " + at("@data"));
    EXPECT_EQ(read(app_data() / "cookies"), "cookie");
    // Removing a link inside the scope removes the link, never what it points to.
    EXPECT_TRUE(answered_null(call("remove", {{"path", at("@data/link_file")}})));
    EXPECT_FALSE(std::filesystem::is_symlink(app_data() / "link_file"));
    EXPECT_EQ(read(outside() / "secret"), "secret");
    // Even a recursive removal must not walk through the link and empty the folder behind it.
    EXPECT_TRUE(answered_null(
        call("remove", {{"path", at("@data/link_out")}, {"options", {{"recursive", true}}}})));
    EXPECT_EQ(read(outside() / "secret"), "secret");
}

TEST_F(FsCommands, WriteCopyAndInspect) {
    // Larger than the pieces the commands write and copy in.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The pattern repeats every 251 bytes, which does not divide a power of two, so a piece of
    // such a size that is lost, doubled or misplaced shifts the bytes and shows up. The 17 bytes
    // past 3 MiB leave a short last piece.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 % 251);
    ASSERT_TRUE(answered_null(
        call("mkdir", {{"path", at("@data/a/b")}, {"options", {{"recursive", true}}}})));
    ASSERT_TRUE(answered_null(write_file(at("@data/a/b/big.bin"), big)));
    EXPECT_EQ(std::get<Bytes>(call("read_file", {{"path", at("@data/a/b/big.bin")}})),
              bytes_of(big));
    ASSERT_TRUE(answered_null(call(
        "copy_file", {{"fromPath", at("@data/a/b/big.bin")}, {"toPath", at("@data/a/copy.bin")}})));
    EXPECT_EQ(read(app_data() / "a" / "copy.bin"), big);

    ASSERT_TRUE(answered_null(write_file(at("@data/a/log.txt"), "one\n")));
    // Without append the file would be started afresh and hold only the second line.
    ASSERT_TRUE(answered_null(write_file(at("@data/a/log.txt"), "two\n", R"({"append":true})")));
    EXPECT_EQ(read(app_data() / "a" / "log.txt"), "one\ntwo\n");
    ASSERT_TRUE(
        answered_null(write_file("a/log.txt", "three\n", R"({"append":true,"baseDir":14})")));
    EXPECT_EQ(read(app_data() / "a" / "log.txt"), "one\ntwo\nthree\n");
    // The file must survive the refusal; the size of 14 checked further down would show it if the
    // x had been written.
    EXPECT_EQ(error_of(write_file(at("@data/a/log.txt"), "x", R"({"createNew":true})")),
              at("@data/a/log.txt") + ": File exists (os error 17)");
    // A JSON array of bytes is a body too.
    CommandCall text;
    text.name = "plugin:fs|write_text_file";
    // These are the byte values of the letters h and i.
    text.payload = Json::array({104u, 105u});
    text.headers = {{"x-path", at("@data/a/hi.txt")}};
    ASSERT_TRUE(answered_null(harness_.call(std::move(text))));
    EXPECT_EQ(read(app_data() / "a" / "hi.txt"), "hi");

    // Two files of 3145745 bytes, 14 bytes of log (4 + 4 + 6) and 2 bytes of hi.txt make 6291506.
    // The folder b adds nothing of its own.
    EXPECT_EQ(json_of(call("size", {{"path", at("@data/a")}})), 2 * big.size() + 14 + 2);
    const Json st = json_of(call("stat", {{"path", at("@data/a/log.txt")}}));
    EXPECT_EQ(st["isFile"], true);
    EXPECT_EQ(st["size"], 14);
    // lstat describes the link itself, so a target outside the scope does not get it refused.
    EXPECT_EQ(json_of(call("lstat", {{"path", at("@data/link_file")}}))["isSymlink"], true);
    EXPECT_EQ(json_of(call("exists", {{"path", at("@data/a/log.txt")}})), true);
    EXPECT_EQ(json_of(call("exists", {{"path", at("@data/a/none")}})), false);

    ASSERT_TRUE(answered_null(
        call("rename", {{"oldPath", at("@data/a/log.txt")}, {"newPath", at("@data/log.txt")}})));
    Json names = Json::array();
    for (const Json& e : json_of(call("read_dir", {{"path", at("@data/a")}})))
        names.push_back(e["name"]);
    // A folder listing comes in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, Json::array({"b", "copy.bin", "hi.txt"}));

    // Without the recursive option a folder that still holds something is left alone; the next
    // call removes it with its content.
    EXPECT_EQ(error_of(call("remove", {{"path", at("@data/a")}})),
              at("@data/a") + ": Directory not empty (os error 39)");
    ASSERT_TRUE(answered_null(
        call("remove", {{"path", at("@data/a")}, {"options", {{"recursive", true}}}})));
    EXPECT_FALSE(std::filesystem::exists(app_data() / "a"));
}

// A copy that cannot take place leaves the destination as it was: the same file (named directly
// or through a link) is not emptied before it is read, nor a file under a folder's copy.
TEST_F(FsCommands, CopyNeverEmptiesItsDestinationInVain) {
    std::filesystem::create_symlink(app_data() / "notes.txt", app_data() / "to_notes");
    std::filesystem::create_directories(app_data() / "folder");
    // Three ways to name one file: directly, through a link and with a needless dot. A comparison
    // of path texts would catch only the first.
    for (const char* to : {"@data/notes.txt", "@data/to_notes", "@data/./notes.txt"}) {
        EXPECT_TRUE(answered_null(
            call("copy_file", {{"fromPath", at("@data/notes.txt")}, {"toPath", at(to)}})))
            << to;
        // Had the copy opened its destination with truncation first, the source would be empty by
        // now, since they are the same file.
        EXPECT_EQ(read(app_data() / "notes.txt"), "inside") << to;
    }
    // The source is found to be a folder before the destination is emptied, so notes.txt keeps its
    // text.
    EXPECT_EQ(error_of(call("copy_file",
                            {{"fromPath", at("@data/folder")}, {"toPath", at("@data/notes.txt")}})),
              at("@data/folder") + ": Is a directory (os error 21)");
    EXPECT_EQ(read(app_data() / "notes.txt"), "inside");
}

// The size of a folder counts what the scope admits and nothing a deny entry keeps out.
TEST_F(FsCommands, SizeOfAFolderLeavesDeniedEntriesOut) {
    const Json before = json_of(call("size", {{"path", at("@data")}}));
    // The denied files grow from 6 to 5000 and from 5 to 7000 bytes, and the total must not move.
    // A changed total would also tell a page how large they are.
    write(app_data() / "cookies", std::string(5000, 'c'));
    write(app_data() / "WebKitCache" / "x", std::string(7000, 'w'));
    EXPECT_EQ(json_of(call("size", {{"path", at("@data")}})), before);
    write(app_data() / "notes.txt", std::string(1000, 'n'));
    // notes.txt went from 6 to 1000 bytes, so the total rises by 994.
    EXPECT_EQ(json_of(call("size", {{"path", at("@data")}})),
              before.get<std::uint64_t>() + 1000 - 6);
}

TEST_F(FsCommands, LinesOpenFilesAndResources) {
    // Covers both line endings, an empty line in the middle and a last line with no ending.
    write(app_data() / "lines.txt", "a\r\nb\n\nc");
    const Json rid = json_of(call("read_text_file_lines", {{"path", at("@data/lines.txt")}}));
    ASSERT_TRUE(rid.is_number_unsigned());
    Json lines = Json::array();
    // Five calls for four lines: the fifth answers null, which marks the end and differs from the
    // empty string of an empty line.
    for (int i = 0; i < 5; ++i)
        lines.push_back(json_of(call("read_text_file_lines_next", {{"rid", rid}})));
    EXPECT_EQ(lines, Json::array({"a", "b", "", "c", nullptr}));
    ASSERT_TRUE(answered_null(harness_.call("plugin:resources|close", {{"rid", rid}})));
    // A closed id is refused by the file command and by a second close alike, with the same text.
    const std::string invalid = "resource id " + rid.dump() + " is invalid";
    EXPECT_EQ(error_of(call("read_text_file_lines_next", {{"rid", rid}})), invalid);
    EXPECT_EQ(error_of(harness_.call("plugin:resources|close", {{"rid", rid}})), invalid);

    const Json file = json_of(call("open", {{"path", at("@data/opened.txt")},
                                            {"options", {{"write", true}, {"create", true}}}}));
    ASSERT_TRUE(file.is_number_unsigned());
    // The body is raw bytes, so the id goes in a header as decimal text. The answer is the number
    // of bytes written.
    EXPECT_EQ(
        json_of(harness_.call_raw("plugin:fs|write", bytes_of("hello"), {{"x-rid", file.dump()}})),
        5);
    EXPECT_EQ(
        json_of(harness_.call_raw("plugin:fs|write", bytes_of("!"), {{"x-rid", file.dump()}})), 1);
    // The second write went on where the first ended, and both are on disk although the file is
    // still open.
    EXPECT_EQ(read(app_data() / "opened.txt"), "hello!");
    // The whole header has to be a number; the leading 1 must not be taken as an id.
    EXPECT_EQ(error_of(harness_.call_raw("plugin:fs|write", bytes_of("x"), {{"x-rid", "1x"}})),
              "invalid rid header: 1x");
    EXPECT_EQ(error_of(call("open", {{"path", at("@outside/secret")}})),
              "forbidden path: " + at("@outside/secret"));
}

// Anything but a regular file (a folder where a command takes one) is refused at once: a read
// of a FIFO that nobody writes would wait for ever, and a page could hold every thread of the
// blocking pool that way, leaving the board storage without an answer.
TEST_F(FsCommands, AFifoIsRefusedAtOnceAndHoldsNoThread) {
    const std::filesystem::path fifo = app_data() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = fifo.string() + ": not a regular file";
    std::vector<std::future<Reply>> pending;
    // More reads than the blocking pool has threads.
    for (unsigned i = 0; i < 2 * harness_.runtime().blocking_thread_count(); ++i) {
        // The promise is shared with the callback because the answer may come after this pass of
        // the loop has ended.
        auto answer = std::make_shared<std::promise<Reply>>();
        pending.push_back(answer->get_future());
        CommandCall c;
        c.name = "plugin:fs|read_file";
        c.payload = Json{{"path", fifo.string()}};
        c.window_label = "main";
        c.app = harness_.app_ptr();
        c.respond = [answer](Reply r) { answer->set_value(std::move(r)); };
        // Dispatched directly, since harness_.call hands back the reply and so would take the
        // reads one after another instead of piling them up.
        ASSERT_TRUE(harness_.table().dispatch(std::move(c)));
    }
    // An ordinary read must get its turn while the others are queued; with every thread held by
    // the FIFO it would not.
    EXPECT_EQ(json_of(call("read_text_file", {{"path", at("@data/notes.txt")}})), "inside");
    int waiting = 0;
    for (auto& f : pending) {
        if (f.wait_for(testing::patience()) != std::future_status::ready)
            ++waiting;
        else
            EXPECT_EQ(error_of(f.get()), refused);
    }
    EXPECT_EQ(waiting, 0);
    // Release what still waits, so that the pool can be joined: a writer that comes and goes
    // ends a read that holds the FIFO.
    if (waiting > 0) {
        // Opening for writing with O_NONBLOCK fails at once when nobody reads, so this cannot hang
        // itself. The descriptor closes at the end of each try, which gives a waiting reader its
        // end of file. Futures already taken with get are no longer valid and count as done.
        testing::eventually([&] {
            UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            return std::all_of(pending.begin(), pending.end(), [](const std::future<Reply>& f) {
                return !f.valid() ||
                       f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            });
        });
    }
    // The same refusal is due when the FIFO is opened for writing or is the destination of a copy.
    for (const auto& [command, args] :
         {std::pair{"read_text_file", Json{{"path", fifo.string()}}},
          std::pair{"read_text_file_lines", Json{{"path", fifo.string()}}},
          std::pair{"open", Json{{"path", fifo.string()}, {"options", {{"write", true}}}}},
          std::pair{"copy_file", Json{{"fromPath", fifo.string()}, {"toPath", at("@data/copy")}}},
          std::pair{"copy_file",
                    Json{{"fromPath", at("@data/notes.txt")}, {"toPath", fifo.string()}}}})
        EXPECT_EQ(error_of(call(command, args)), refused) << command;
    // A refused source must not leave an empty destination behind.
    EXPECT_FALSE(std::filesystem::exists(app_data() / "copy"));
}

// A folder on the way swapped for a link to the outside after the check leads nowhere: the
// commands reach what they act on through handles opened without passing through any link.
TEST_F(FsCommands, AFolderSwappedForALinkAfterTheCheckLeadsNowhere) {
    std::filesystem::create_directories(app_data() / "dir");
    const std::string dir = at("@data/dir");
    int escapes = 0;
    {
        // Lives only for this block, so the swapping is over before the outside folder is counted
        // below.
        const FolderSwap swap(app_data() / "dir", outside());
        for (int i = 0; i < 200; ++i) {
            // The reply is ignored because either outcome is fair, depending on the moment of the
            // swap. What counts is that no new folder turns up outside.
            call("mkdir", {{"path", dir + "/d" + std::to_string(i)}});
            const Reply exists = call("exists", {{"path", dir + "/secret"}});
            const Reply stat = call("stat", {{"path", dir + "/secret"}});
            const Reply lstat = call("lstat", {{"path", dir + "/secret"}});
            const Reply size = call("size", {{"path", dir}});
            const Reply listing = call("read_dir", {{"path", dir}});
            // The file secret exists only outside, so finding it by way of dir means that a link
            // was followed.
            escapes += std::holds_alternative<Json>(exists) && json_of(exists) == true;
            escapes += std::holds_alternative<Json>(stat) + std::holds_alternative<Json>(lstat);
            // The folder inside holds only empty folders and so has size 0; any other number was
            // counted outside.
            escapes += std::holds_alternative<Json>(size) && json_of(size) != 0;
            if (std::holds_alternative<Json>(listing))
                for (const Json& e : json_of(listing))
                    escapes += e["name"] == "secret";
        }
    }
    EXPECT_EQ(escapes, 0);
    // The outside folder began with secret alone, so one entry means that none of the 200 mkdir
    // calls landed there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside()), {}), 1);
}

// With and without a delay, changes reach the page's channel, and changes below a denied folder
// never do.
class FsWatch : public FsCommands, public ::testing::WithParamInterface<Json> {};

TEST_P(FsWatch, ReportsChangesInsideTheScopeOnly) {
    Json options = {{"recursive", true}};
    // The null parameter leaves delayMs out of the options entirely, which is the case without a
    // delay.
    if (!GetParam().is_null()) options["delayMs"] = GetParam();
    const Json rid = json_of(call(
        "watch", {{"paths", {at("@data")}}, {"options", options}, {"onEvent", "__CHANNEL__:7"}}));
    ASSERT_TRUE(rid.is_number_unsigned());
    // The denied change is made first, so that a report of it would normally be there by the time
    // seen.txt is reported.
    write(app_data() / "WebKitCache" / "y", "private");
    write(app_data() / "seen.txt", "seen");
    auto seen = [&] {
        // Channel 7 is the one named in onEvent above; the messages gathered for the main window
        // are searched afresh on each try.
        for (const ChannelMessage& m : harness_.app().channel_messages("main", 7))
            for (const Json& p : std::get<Json>(m)["paths"])
                if (p.get<std::string>().ends_with("seen.txt")) return true;
        return false;
    };
    ASSERT_TRUE(testing::eventually(seen));
    for (const ChannelMessage& m : harness_.app().channel_messages("main", 7))
        for (const Json& p : std::get<Json>(m)["paths"])
            EXPECT_EQ(p.get<std::string>().find("WebKitCache"), std::string::npos);
    EXPECT_EQ(error_of(call("watch", {{"paths", {at("@outside")}}, {"onEvent", "__CHANNEL__:9"}})),
              "forbidden path: " + at("@outside"));
    // The first unwatch ends the id, so the second is refused like any closed resource.
    EXPECT_TRUE(answered_null(call("unwatch", {{"rid", rid}})));
    EXPECT_EQ(error_of(call("unwatch", {{"rid", rid}})),
              "resource id " + rid.dump() + " is invalid");
}

INSTANTIATE_TEST_SUITE_P(Delays, FsWatch, ::testing::Values(Json(nullptr), Json(50u)),
                         [](const auto& info) {
                             // One branch is a std::string so that both give the same type; gtest
                             // uses the result as the end of the test's name.
                             return info.param.is_null() ? std::string("at_once") : "delayed";
                         });

} // namespace
} // namespace vexil::plugins
