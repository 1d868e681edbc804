/*
 * Drives the `search_in_dir` and `cancel_search` commands through a command harness against real
 * temporary folders. Starting a search replies at once with null or an error; hits then arrive in
 * batches as events, and one done event closes the search with its counters. The fixture gives
 * searches their own ids, waits for the done event and gathers what belongs to that id into an
 * `Outcome`. Tests of cancelling put a `HitGate` in the event sink, which stalls a search at a
 * known point. A folder must be in the path scope before it can be searched.
 */
#include "files/search_commands.hpp"
#include "files/search_run.hpp"
#include "support/command_harness.hpp"
#include "support/file_content.hpp"
#include "support/temp_dir.hpp"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <unistd.h>

namespace vexil::files {
namespace {

namespace fs = std::filesystem;
using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::Event;
using vexil::testing::json_of;
using vexil::testing::TempDir;

// One search as seen from its events: the hits in order of arrival, the size of each batch, and
// the payload of the done event, which stays null if none came.
struct Outcome {
    std::vector<Json> hits;
    std::vector<std::size_t> batches;
    Json done;

    // Gives one path per hit, so a file with several hits appears several times.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Json& h : hits)
            out.push_back(h["path"].get<std::string>());
        return out;
    }
};

// n lines of "foo", one hit each.
std::string foo_lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "foo\n";
    return out;
}

// The returned pointer refers into `events` and is good only while that vector lives unchanged;
// null means the search has not finished.
const Event* done_event(const std::vector<Event>& events, const std::string& id) {
    for (const Event& e : events)
        if (e.name == kSearchDoneEvent && e.payload["id"] == id) return &e;
    return nullptr;
}

Outcome collect(const std::vector<Event>& events, const std::string& id) {
    Outcome out;
    for (const Event& e : events) {
        // Events of different searches share one list, so those with another id are passed over.
        if (e.payload["id"] != id) continue;
        if (e.name == kSearchHitEvent) {
            // Batch sizes are kept apart from the flattened hits, because how hits are grouped is
            // itself tested.
            out.batches.push_back(e.payload["hits"].size());
            for (const Json& h : e.payload["hits"])
                out.hits.push_back(h);
        } else if (e.name == kSearchDoneEvent) {
            out.done = e.payload;
        }
    }
    return out;
}

class SearchCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry, the scope and the folder's permission are set up before a test makes its
        // first call. Without the scope entry, searches in `dir` would be refused as outside the
        // permitted area.
        h.app().state().manage(registry);
        h.app().state().manage(scope);
        scope_allow_dir(*scope, dir.str());
        register_search_commands(h.table());
    }

    void write(const std::string& rel, const std::string& contents) {
        vexil::testing::write_file(dir / rel, contents);
    }

    Reply start(const std::string& id, const std::string& path, const std::string& query,
                Json options = nullptr) {
        Json args{{"id", id}, {"path", path}, {"query", query}};
        // A null leaves the key out altogether, so the command is also exercised with no options
        // given.
        if (!options.is_null()) args["options"] = std::move(options);
        return h.call("search_in_dir", std::move(args));
    }

    Outcome wait_done(const std::string& id) {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
        // timeout the outcome holds whatever arrived, with `done` still null.
        EXPECT_TRUE(h.wait_for_events([&](const auto& ev) {
            return done_event(ev, id) != nullptr;
        })) << "no search-done for "
            << id;
        return collect(h.events(), id);
    }

    Outcome run(const std::string& path, const std::string& query, Json options = nullptr) {
        // A fresh id per run keeps two searches in one test apart. GoogleTest builds a new fixture
        // for each test, so the first run is "s1" everywhere, and some tests rely on that.
        const std::string id = "s" + std::to_string(++searches_);
        const Reply r = start(id, path, query, std::move(options));
        EXPECT_EQ(error_of(r), "");
        // The reply carries no hits: null only says that the search has started.
        EXPECT_TRUE(json_of(r).is_null());
        return wait_done(id);
    }

    // Declared before the harness, so it is destroyed after it and the folder outlives the
    // harness.
    TempDir dir;
    CommandHarness h;
    std::shared_ptr<SearchRegistry> registry = std::make_shared<SearchRegistry>();
    // Kept here as well as in the application state, so a test can permit further folders later.
    std::shared_ptr<PathScope> scope = std::make_shared<PathScope>();
    int searches_ = 0;
};

TEST_F(SearchCommandsTest, WalksDepthFirstInByteOrder) {
    write("b.txt", "foo");
    write("a.txt", "foo");
    write("A/z.txt", "foo");
    write("A/B/y.txt", "foo");
    write("_.txt", "foo");
    const Outcome o = run(dir.str(), "foo");
    const std::string d = dir.str();
    // Entries are ordered by byte value, not by locale: `A` (0x41) comes before `_` (0x5F), which
    // comes before `a` (0x61). Folders are sorted among the files and entered in their turn, so
    // `A/B/y.txt` precedes `A/z.txt`.
    EXPECT_EQ(o.paths(), (std::vector<std::string>{d + "/A/B/y.txt", d + "/A/z.txt", d + "/_.txt",
                                                   d + "/a.txt", d + "/b.txt"}));
    EXPECT_EQ(o.done, (Json{{"id", "s1"},
                            {"files", 5},
                            {"truncated", false},
                            {"cancelled", false},
                            {"error", nullptr}}));
    // Lines and columns count from zero, and the path is absolute because the search was started
    // with an absolute folder.
    EXPECT_EQ(o.hits[3], (Json{{"path", d + "/a.txt"},
                               {"name", "a.txt"},
                               {"line", 0},
                               {"col", 0},
                               {"length", 3},
                               {"preview", "foo"}}));
}

TEST_F(SearchCommandsTest, SkipsNamedAndDotFoldersAndDotFiles) {
    for (const char* skipped : {".git", ".hg", ".svn", "node_modules", "target", "dist", "dist-web",
                                ".next", ".cache", "vendor", ".config"})
        write(std::string(skipped) + "/f.txt", "foo");
    write(".env", "foo");
    // The capital letter makes this an ordinary folder: skipped names are compared with case.
    write("Vendor/f.txt", "foo");
    write("src/.hidden", "foo");
    const Outcome o = run(dir.str(), "foo");
    EXPECT_EQ(o.paths(), std::vector<std::string>{dir.str() + "/Vendor/f.txt"});
    // Skipped entries do not enter the count of files either.
    EXPECT_EQ(o.done["files"], 1);
}

// A link to a folder is never descended into; a link to a file is read when where it leads lies
// in the path scope, and never when it lies outside.
TEST_F(SearchCommandsTest, LinksToFilesInsideTheScopeAreSearchedOthersOnlyCounted) {
    TempDir outside;
    std::ofstream(outside / "secret") << "foo secret";
    write("sub/inner.txt", "foo");
    write("real.txt", "foo");
    fs::create_symlink(dir / "sub", dir / "folder-link");
    fs::create_symlink(outside / "secret", dir / "outside-link");
    fs::create_symlink(dir / "real.txt", dir / "inside-link");
    const Outcome o = run(dir.str(), "foo");
    EXPECT_EQ(o.paths(),
              (std::vector<std::string>{dir.str() + "/inside-link", dir.str() + "/real.txt",
                                        dir.str() + "/sub/inner.txt"}));
    // The five are the two regular files and the three links. The link to a folder and the one
    // leading outside count although they are never read.
    EXPECT_EQ(o.done["files"], 5);
}

TEST_F(SearchCommandsTest, BinaryOversizedAndNonUtf8FilesAreCountedNotSearched) {
    // The explicit length keeps the NUL in the string; without it the contents would be plain
    // "foo" and would match.
    write("binary", std::string("foo\0", 4));
    write("latin1", "foo caf\xE9");
    // Three bytes of "foo" plus the limit less three is exactly the limit, still searched. The
    // next file is one byte longer and is not.
    write("max", "foo" + std::string(kMaxSearchedFileBytes - 3, 'a'));
    write("over", "foo" + std::string(kMaxSearchedFileBytes - 2, 'a'));
    const Outcome o = run(dir.str(), "foo");
    EXPECT_EQ(o.paths(), std::vector<std::string>{dir.str() + "/max"});
    EXPECT_EQ(o.done["files"], 4);
}

TEST_F(SearchCommandsTest, TrailingSlashRootAndGlobs) {
    write("sub/a.txt", "foo");
    write("sub/a.md", "foo");
    write("notes/deep/b.md", "foo");
    // A glob with a slash is matched against the path below the search root, one without a slash
    // against the name at any depth. That is why `*.md` also finds `notes/deep/b.md`. The trailing
    // slash of the root must not show up as a double slash in the results.
    const Outcome o = run(dir.str() + "/", "foo", Json{{"globs", {"sub/*.txt", "*.md"}}});
    EXPECT_EQ(o.paths(),
              (std::vector<std::string>{dir.str() + "/notes/deep/b.md", dir.str() + "/sub/a.md",
                                        dir.str() + "/sub/a.txt"}));
    EXPECT_EQ(o.hits[2]["name"], "a.txt");
    EXPECT_EQ(o.done["files"], 3);
    const Outcome none = run(dir.str(), "foo", Json{{"globs", {"docs/*.md"}}});
    // Files that match no glob are not counted, in contrast to binary or oversized ones.
    EXPECT_EQ(none.done["files"], 0);
}

TEST_F(SearchCommandsTest, RelativeFolderGivesRelativePaths) {
    write("sub/a.txt", "foo");
    ASSERT_EQ(::chdir(dir.str().c_str()), 0);
    const Outcome o = run("sub", "foo");
    // Hits keep the form of the path that was passed in, so a relative folder gives relative
    // results.
    EXPECT_EQ(o.paths(), std::vector<std::string>{"sub/a.txt"});
}

TEST_F(SearchCommandsTest, NonUtf8NamesAreReplaced) {
    write("caf\xE9.txt", "foo");
    const Outcome o = run(dir.str(), "foo");
    ASSERT_EQ(o.hits.size(), 1u);
    // The byte E9 alone is not valid UTF-8 and could not go into JSON; U+FFFD (EF BF BD) takes its
    // place while the file is still read.
    EXPECT_EQ(o.hits[0]["name"], "caf\xEF\xBF\xBD.txt");
}

TEST_F(SearchCommandsTest, MaxResultsZeroStopsAtTheFirstEntry) {
    const Outcome empty = run(dir.str(), "foo", Json{{"maxResults", 0}});
    // In an empty folder there is no entry to stop at, so a limit of zero cuts nothing off.
    EXPECT_EQ(empty.done["truncated"], false);
    write("a.txt", "foo");
    const Outcome o = run(dir.str(), "foo", Json{{"maxResults", 0}});
    EXPECT_TRUE(o.hits.empty());
    // The limit is tested before an entry is handled, so the file is neither read nor counted.
    EXPECT_EQ(o.done["files"], 0);
    EXPECT_EQ(o.done["truncated"], true);
}

TEST_F(SearchCommandsTest, MaxResultsCutsInsideAFile) {
    write("a.txt", "foo foo\nfoo foo foo\n");
    const Outcome last = run(dir.str(), "foo", Json{{"maxResults", 3}});
    EXPECT_EQ(last.hits.size(), 3u);
    // Five matches are cut to three, yet `truncated` stays false: it is raised when the walk meets
    // another entry with the limit already reached, not when matches are dropped inside a file.
    EXPECT_EQ(last.done["truncated"], false) << "the file was the walk's last entry";
    write("b.txt", "foo");
    // Options may also come as an array read by position; the fourth element here is the limit.
    // With `b.txt` still ahead, the same cut now counts as truncated.
    const Outcome more = run(dir.str(), "foo", Json::array({false, false, false, 3}));
    EXPECT_EQ(more.hits.size(), 3u);
    EXPECT_EQ(more.done["truncated"], true);
    EXPECT_EQ(more.done["files"], 1);
}

TEST_F(SearchCommandsTest, BatchesBetweenFilesAndCappedWithinOne) {
    for (int i = 0; i < 100; ++i)
        write(std::string("f").append(std::to_string(1000 + i)), "foo");
    const Outcome small = run(dir.str(), "foo");
    // Between files a batch goes out once 64 hits are waiting: 100 files with one hit each give 64
    // and then 36.
    EXPECT_EQ(small.batches, (std::vector<std::size_t>{64, 36}));

    TempDir big_dir;
    // The second temporary folder lies outside the first, so it needs its own entry in the scope.
    scope_allow_dir(*scope, big_dir.str());
    std::ofstream(big_dir / "big") << foo_lines(3000);
    const Outcome big = run(big_dir.str(), "foo", Json{{"maxResults", 2500}});
    // Inside a single file there is no gap between files to send at, so batches are cut at
    // `kMaxHitsPerBatch`. The last one carries what remains of the 2500 permitted hits.
    EXPECT_EQ(big.batches, (std::vector<std::size_t>{kMaxHitsPerBatch, kMaxHitsPerBatch,
                                                     2500 - 2 * kMaxHitsPerBatch}));
    EXPECT_EQ(big.hits.back()["line"], 2499);
}

// A file on which the engine hits its limits is skipped like an unreadable one; the walk goes
// on to the files after it.
TEST_F(SearchCommandsTest, AFileBeyondTheEnginesLimitsIsSkipped) {
    // The pattern can split a run of 5000 letters in a huge number of ways, and the `!` makes each
    // of them fail before the `b`. The `b` at the end is needed, since a text without one could be
    // ruled out without any backtracking.
    write("a.txt", std::string(5000, 'a') + "!b");
    write("b.txt", "just b");
    const Outcome o = run(dir.str(), "(a|a|aa)*(a|a)*b", Json{{"regex", true}});
    EXPECT_TRUE(o.done["error"].is_null()) << o.done.dump();
    EXPECT_EQ(o.paths(), std::vector<std::string>{dir.str() + "/b.txt"});
    // The skipped file still counts, as unreadable contents do.
    EXPECT_EQ(o.done["files"], 2);
    EXPECT_EQ(o.done["truncated"], false);
}

// Arguments and error text are functions because the temporary folder they mention is known only
// when the test runs.
struct ErrorCase {
    const char* name;
    std::function<Json(const std::string& dir)> args;
    std::function<std::string(const std::string& dir)> error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchErrorsTest : public SearchCommandsTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SearchErrorsTest, RefusesWithoutStarting) {
    write("file.txt", "foo");
    Json args = GetParam().args(dir.str());
    EXPECT_EQ(error_of(h.call("search_in_dir", args)), GetParam().error(dir.str()));
    // False shows that the refused call left nothing to cancel. Together with the empty event list
    // it proves that no search was begun.
    EXPECT_EQ(json_of(h.call("cancel_search", Json{{"id", "e"}})), false);
    EXPECT_TRUE(h.events().empty());
}

// The refusals come from different stages: decoding the arguments, the empty query, the scope, the
// folder and the pattern. A missing path gets the same message as a regular file. In the
// `BadRegex` case `a(` has two characters, and the engine reports the unclosed group at the end,
// at offset 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, SearchErrorsTest,
    ::testing::Values(
        ErrorCase{"EmptyQuery",
                  [](auto& d) {
                      return Json{{"id", "e"}, {"path", d}, {"query", ""}};
                  },
                  [](auto&) { return std::string("пустой запрос"); }},
        ErrorCase{"OutsideScope",
                  [](auto&) {
                      return Json{{"id", "e"}, {"path", "/"}, {"query", "x"}};
                  },
                  [](auto&) { return std::string("путь вне разрешённой области: /"); }},
        ErrorCase{"NotAFolder",
                  [](auto& d) {
                      return Json{{"id", "e"}, {"path", d + "/file.txt"}, {"query", "x"}};
                  },
                  [](auto& d) { return "не папка: " + d + "/file.txt"; }},
        ErrorCase{"Missing",
                  [](auto& d) {
                      return Json{{"id", "e"}, {"path", d + "/none"}, {"query", "x"}};
                  },
                  [](auto& d) { return "не папка: " + d + "/none"; }},
        ErrorCase{
            "BadRegex",
            [](auto& d) {
                return Json{
                    {"id", "e"}, {"path", d}, {"query", "a("}, {"options", {{"regex", true}}}};
            },
            [](auto&) {
                return std::string("некорректный шаблон: missing closing parenthesis at offset 2");
            }},
        ErrorCase{"MissingId",
                  [](auto& d) {
                      return Json{{"path", d}, {"query", "x"}};
                  },
                  [](auto&) {
                      return std::string("invalid args `id` for command `search_in_dir`: command "
                                         "search_in_dir missing required key id");
                  }},
        ErrorCase{"OptionsOfWrongType",
                  [](auto& d) {
                      return Json{{"id", "e"}, {"path", d}, {"query", "x"}, {"options", 1}};
                  },
                  [](auto&) {
                      return std::string(
                          "invalid args `options` for command `search_in_dir`: "
                          "invalid type: integer `1`, expected struct SearchOptions");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SearchCommandsTest, LiteralParenthesisWithoutRegex) {
    write("a.txt", "call f(a(1))");
    const Outcome o = run(dir.str(), "a(");
    ASSERT_EQ(o.hits.size(), 1u);
    // Without the regex option `a(` is plain text. In `call f(a(1))` the `f` is at column 5 and
    // its parenthesis at 6, so the match starts at 7.
    EXPECT_EQ(o.hits[0]["col"], 7);
}

// Holds back the hit batches of chosen folders until released, so that a test can act while a
// search is known to be in the middle of its walk.
class HitGate {
public:
    explicit HitGate(CommandHarness& h) : h_(h) {
        // The gate takes over the event sink, so tests that use it read `gate.events()` instead of
        // the harness's list.
        h.app().set_event_sink([this](std::string_view, std::string_view name, const Json& p) {
            std::unique_lock lock(mutex_);
            if (name == kSearchHitEvent) {
                const std::string path = p["hits"][0]["path"].get<std::string>();
                // Counted before waiting, so `wait_held` can tell that the search has really
                // arrived here.
                ++held_;
                cv_.notify_all();
                // Waiting gives up the mutex, so the test can still call `release` and `wait`
                // while the emitting search is stalled. The key is the folder of the batch's first
                // hit: `/d/a/1.txt` is let through by releasing `/d/a`.
                cv_.wait(lock, [&] {
                    return release_all_ || released_.count(path.substr(0, path.rfind('/')));
                });
            }
            // An event is recorded only after its release, so a held batch does not show in
            // `events()` yet.
            events_.push_back({"main", std::string(name), p});
            // Lowered after the event is stored and under the same lock, so whoever sees the count
            // drop also finds the event.
            if (name == kSearchHitEvent) --held_;
            cv_.notify_all();
        });
    }
    void release(const std::string& folder) {
        std::lock_guard lock(mutex_);
        released_.insert(folder);
        cv_.notify_all();
    }
    // The condition runs with the mutex held and must not lock it again; for this reason
    // `wait_done` reads `events_` directly. Returns false when the condition does not come true in
    // time.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, testing::patience(), done);
    }
    bool wait_held(int n) {
        return wait([&] { return held_ == n; });
    }
    bool wait_done(const std::string& id, int count) {
        // The count tells two searches with the same id apart: 1 waits for the first to end, 2 for
        // both.
        return wait([&] {
            int n = 0;
            for (const Event& e : events_)
                n += e.name == kSearchDoneEvent && e.payload["id"] == id;
            return n == count;
        });
    }
    std::vector<Event> events() {
        // Returns a copy made under the lock, since a search may still be adding events.
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Lets every held batch go (a failed test may leave one held) before the gate goes away.
    ~HitGate() {
        {
            std::lock_guard lock(mutex_);
            release_all_ = true;
            cv_.notify_all();
        }
        // The lock above must be given up first, because `wait` takes the same non-recursive
        // mutex.
        wait([&] { return held_ == 0; });
        // The sink captured `this`, so it must be removed before the gate is destroyed.
        h_.app().set_event_sink({});
    }

private:
    CommandHarness& h_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> released_;
    std::vector<Event> events_;
    int held_ = 0;
    bool release_all_ = false;
};

TEST_F(SearchCommandsTest, CancelStopsBetweenEntriesAndKeepsEarlierHits) {
    // Seventy hits exceed the 64 that send a batch between files, so the search is stopped in the
    // sink after the first file and before the second.
    write("a/1.txt", foo_lines(70));
    write("a/2.txt", "foo");
    HitGate gate(h);
    ASSERT_EQ(error_of(start("c", dir.str(), "foo")), "");
    ASSERT_TRUE(gate.wait_held(1));
    // Cancelling comes before the release; the other way round, the search could finish before the
    // request reached it.
    EXPECT_EQ(json_of(h.call("cancel_search", Json{{"id", "c"}})), true);
    gate.release(dir.str() + "/a");
    ASSERT_TRUE(gate.wait_done("c", 1));
    const Outcome o = collect(gate.events(), "c");
    // The batch already on its way is delivered whole, while `2.txt` is not visited, so the count
    // of files is 1.
    EXPECT_EQ(o.hits.size(), 70u);
    EXPECT_EQ(o.done["cancelled"], true);
    EXPECT_EQ(o.done["truncated"], false);
    EXPECT_EQ(o.done["files"], 1);
}

TEST_F(SearchCommandsTest, ReusedIdCancelsTheEarlierSearchAndKeepsTheNewOneCancellable) {
    write("first/1.txt", foo_lines(70));
    write("first/2.txt", "foo");
    write("second/1.txt", foo_lines(70));
    write("second/2.txt", "foo");
    HitGate gate(h);
    ASSERT_EQ(error_of(start("same", (dir / "first").string(), "foo")), "");
    // The first search must be stalled in mid-walk before its id is used again; otherwise it could
    // already have ended by itself.
    ASSERT_TRUE(gate.wait_held(1));
    ASSERT_EQ(error_of(start("same", (dir / "second").string(), "foo")), "");
    // Two held batches show that the new search runs beside the old one, which is cancelled but
    // still stuck in the sink.
    ASSERT_TRUE(gate.wait_held(2));

    // The earlier search was cancelled by the reuse, and its end leaves the new entry alone.
    gate.release((dir / "first").string());
    ASSERT_TRUE(gate.wait_done("same", 1));
    EXPECT_EQ(gate.events().back().payload["cancelled"], true);
    EXPECT_EQ(json_of(h.call("cancel_search", Json{{"id", "same"}})), true);
    gate.release((dir / "second").string());
    ASSERT_TRUE(gate.wait_done("same", 2));
    EXPECT_EQ(gate.events().back().payload["cancelled"], true);
    // The second search was cancelled too, after its first file, so the second cancel request did
    // reach it and not the ended one.
    EXPECT_EQ(gate.events().back().payload["files"], 1);
}

TEST_F(SearchCommandsTest, FinishedSearchIsNoLongerCancellable) {
    write("a.txt", "foo");
    run(dir.str(), "foo");
    // The thread removes its entry just after sending search-done.
    EXPECT_TRUE(testing::eventually([&] {
        // Repeated until the answer is false, because a request made right after the done event
        // may still find the entry.
        return json_of(h.call("cancel_search", Json{{"id", "s1"}})) == false;
    }));
    EXPECT_EQ(json_of(h.call("cancel_search", Json{{"id", "unknown"}})), false);
}

} // namespace
} // namespace vexil::files
