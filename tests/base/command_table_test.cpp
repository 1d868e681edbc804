/*
 * Exercises the command table from dispatch to reply: a command is added under a name with a place
 * to run, its function reads arguments and state from an Invocation, and it returns a value,
 * deferred work or a coroutine. The first fixture checks names, argument errors and state through
 * plain calls. The later tests record thread ids and answers in a shared CallSeen to show where
 * work runs and that a call is answered once. The lane tests hold one call back and look at the
 * order in which the others are answered. The last test checks the state registry on its own.
 */
#include "base/command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/command_harness.hpp"

namespace vexil {
namespace {

using testing::CommandHarness;
using testing::error_of;
using testing::json_of;

// State is looked up by type, so this struct serves as a type of its own; the marker shows in a
// reply that the managed object was reached.
struct Scope {
    int marker = 42;
};

// A thread id has no JSON form, so it is streamed to text; that lets a reply carry it back for
// comparison.
std::string this_thread_text() {
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    return thread.str();
}

// A small table in the shapes the program's commands take.
class CommandTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& t = h.table();
        t.add("stat", Runs::here, [](Invocation& inv) -> Next {
            auto scope = inv.state<Scope>("scope");
            return Json{{"path", inv.string("path")}, {"marker", scope->marker}};
        });
        // value_or supplies the default when the optional reader comes back empty, which covers
        // both a missing key and an explicit null.
        t.add("allow_path", Runs::here, [](Invocation& inv) -> Next {
            const std::string path = inv.string("path");
            const bool recursive = inv.optional_bool("recursive").value_or(true);
            const bool file_only = inv.optional_bool("fileOnly").value_or(false);
            return Json{{"path", path}, {"recursive", recursive}, {"fileOnly", file_only}};
        });
        // The order of the two reads is part of the test: "on" comes first, so a payload with both
        // arguments unusable is rejected for "on". The values are dropped because only the errors
        // matter.
        t.add("lesson_live", Runs::here, [](Invocation& inv) -> Next {
            inv.boolean("on");
            inv.string("title");
            return Json(nullptr);
        });
        // Elements of a braced list are evaluated left to right, so n is read before list and list
        // before x. A case that should fail on list therefore needs a valid n.
        t.add("kinds", Runs::here, [](Invocation& inv) -> Next {
            return Json{{"n", inv.u32("n")},
                        {"list", inv.strings("list")},
                        {"x", inv.optional_number("x").value_or(-1)}};
        });
        t.add("throws", Runs::here, [](Invocation&) -> Next { throw std::runtime_error("boom"); });
        // Asks for an int, which this fixture never manages, so the lookup fails before the
        // function can return its value.
        t.add("task_needs_state", Runs::worker, [](Invocation& inv) -> Next {
            inv.state<int>("lock");
            return Json(nullptr);
        });
        // Managed after the commands were added, which is enough because a command looks its state
        // up when it is called.
        h.app().state().manage(std::make_shared<Scope>());
    }

    CommandHarness h;
};

TEST_F(CommandTableTest, NamesMatchWholeAndCaseSensitive) {
    // Near misses of "stat": another case, a space at either end and a cut-off name. The error
    // must repeat the name exactly as it was given.
    for (const char* name : {"Stat", "stat ", "sta", " stat", "STAT"}) {
        EXPECT_EQ(error_of(h.call(name, Json{{"path", "/x"}})),
                  std::string("Command ") + name + " not found");
    }
    EXPECT_EQ(json_of(h.call("stat", Json{{"path", "/x"}}))["marker"], 42);
}

struct ArgCase {
    const char* label;
    const char* command;
    const char* args;           // JSON
    // Compared with error_of's result in success cases too, so success shows as an empty text.
    const char* expected_error; // empty: the call succeeds
};

void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.label;
}

class ArgumentReaderTest : public CommandTableTest,
                           public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentReaderTest, Texts) {
    const ArgCase& c = GetParam();
    // The optional from parse_json is dereferenced unchecked, so args in the case table must be
    // valid JSON.
    const Reply r = h.call(c.command, *parse_json(c.args));
    EXPECT_EQ(error_of(r), c.expected_error);
}

// The u32 cases meet at the limit: 4294967295 is 2^32 - 1 and is accepted, while 4294967296 is
// rejected as an invalid value. A negative integer is also an invalid value, but 1.5 is an invalid
// type. In RepeatedKeyLastWins the first path is the number 1, so the call can succeed only if the
// later "/a" replaces it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentReaderTest,
    ::testing::Values(
        ArgCase{"MissingKey", "stat", "{}",
                "invalid args `path` for command `stat`: command stat missing required key path"},
        ArgCase{"ExtraKeysIgnored", "stat", R"({"path":"/a","verbose":true})", ""},
        ArgCase{"PayloadNotAnObject", "stat", "[1]",
                "invalid args `path` for command `stat`: command stat missing required key path"},
        ArgCase{
            "WrongKind", "stat", R"({"path":5})",
            "invalid args `path` for command `stat`: invalid type: integer `5`, expected a string"},
        ArgCase{"NullOptionalIsAbsent", "allow_path", R"({"path":"/a","recursive":null})", ""},
        ArgCase{"OptionalOfWrongKind", "allow_path", R"({"path":"/a","recursive":"yes"})",
                "invalid args `recursive` for command `allow_path`: invalid type: string \"yes\", "
                "expected a boolean"},
        ArgCase{"FirstFailureWins", "lesson_live", R"({"title":"t"})",
                "invalid args `on` for command `lesson_live`: command lesson_live missing required "
                "key on"},
        ArgCase{
            "NullRequiredIsWrongKind", "lesson_live", R"({"on":null,"title":"t"})",
            "invalid args `on` for command `lesson_live`: invalid type: null, expected a boolean"},
        ArgCase{"U32Negative", "kinds", R"({"n":-1,"list":[]})",
                "invalid args `n` for command `kinds`: invalid value: integer `-1`, expected u32"},
        ArgCase{"U32TooLarge", "kinds", R"({"n":4294967296,"list":[]})",
                "invalid args `n` for command `kinds`: invalid value: integer `4294967296`, "
                "expected u32"},
        ArgCase{"U32Fraction", "kinds", R"({"n":1.5,"list":[]})",
                "invalid args `n` for command `kinds`: invalid type: floating point `1.5`, "
                "expected u32"},
        ArgCase{"ListElementWrongKind", "kinds", R"({"n":1,"list":["a",2]})",
                "invalid args `list` for command `kinds`: invalid type: integer `2`, expected a "
                "string"},
        ArgCase{"AllKindsRead", "kinds", R"({"n":4294967295,"list":["a"],"x":2.5})", ""},
        ArgCase{"RepeatedKeyLastWins", "stat", R"({"path":1,"path":"/a"})", ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CommandTableTest, OptionalDefaultsApply) {
    // Takes both roads to a default in one call: recursive is null and fileOnly is missing. Their
    // defaults differ, true and false, so swapping them would show.
    const Json j = json_of(h.call("allow_path", Json{{"path", "/a"}, {"recursive", nullptr}}));
    EXPECT_EQ(j["recursive"], true);
    EXPECT_EQ(j["fileOnly"], false);
}

TEST_F(CommandTableTest, RawBodyCallAskedForAKey) {
    // The body is bytes rather than JSON, so there are no keys to search. The error names that
    // cause and not a missing key.
    const Reply r = h.call_raw("stat", Bytes{1, 2, 3}, {});
    EXPECT_EQ(error_of(r), "invalid args `path` for command `stat`: command stat expected a value "
                           "for key path but the IPC call used a bytes payload");
}

TEST_F(CommandTableTest, StateNotManaged) {
    const std::string err = error_of(h.call("task_needs_state"));
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message, which is printed on failure, stays free to change.
    EXPECT_EQ(err.rfind("state not managed for field `lock` on command `task_needs_state`", 0), 0u)
        << err;
}

TEST_F(CommandTableTest, ExceptionBecomesRejection) {
    EXPECT_EQ(error_of(h.call("throws")), "command throws failed: boom");
}

TEST_F(CommandTableTest, PlacesAndNames) {
    EXPECT_EQ(h.table().runs("stat"), Runs::here);
    EXPECT_EQ(h.table().runs("task_needs_state"), Runs::worker);
    EXPECT_TRUE(h.table().contains("kinds"));
    // "kind" is a prefix of the existing "kinds" and must not be found.
    EXPECT_FALSE(h.table().contains("kind"));
}

// What one call saw: the thread that read its arguments, the thread its work ran on, the
// answers it got and the thread of the first.
struct CallSeen {
    // Guards answers and answer_thread. The other two thread ids are written without it, so read
    // them only after waiting for answered, which is set after the work has noted its thread.
    std::mutex mutex;
    std::thread::id args_thread;
    std::thread::id work_thread;
    std::thread::id answer_thread;
    std::vector<Reply> answers;
    // Fulfilled by the first answer. Its future can be fetched once, so one waiter per CallSeen.
    std::promise<void> answered;
};

// Dispatches name on `label` and records what happens into seen. True when the table knew it.
bool dispatch_seen(CommandHarness& h, const std::string& name, const std::string& label,
                   const std::shared_ptr<CallSeen>& seen, Json args = Json::object()) {
    CommandCall call;
    call.name = name;
    call.payload = std::move(args);
    call.window_label = label;
    call.app = h.app_ptr();
    // Holds shared ownership of seen and the app, because the reply may arrive on another thread
    // after this function has returned.
    call.respond = [seen, app = h.app_ptr()](Reply r) {
        {
            std::lock_guard lock(seen->mutex);
            seen->answers.push_back(std::move(r));
            // A second set_value would throw std::future_error. Later answers are still appended,
            // so a test sees a duplicate as a size above 1 and not as an exception inside the
            // callback.
            if (seen->answers.size() == 1) {
                seen->answer_thread = std::this_thread::get_id();
                seen->answered.set_value();
            }
        }
        // A test that serves as the main thread looks at its condition again.
        app->wake();
    };
    return h.table().dispatch(std::move(call));
}

// Where a command's work may run, and how a test knows the thread.
struct PlaceCase {
    const char* label;
    Runs runs;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << c.label;
}

class PlaceTest : public ::testing::TestWithParam<PlaceCase> {
protected:
    // Adds "probe" at the case's place: it reads "stage" on the delivering thread and fails at
    // that stage, or ends with work that notes its thread.
    void add_probe(const std::string& name, const std::shared_ptr<CallSeen>& seen) {
        Place place = GetParam().runs;
        // Runs::lane alone does not say which lane, so this case gets a fresh SerialLane; the
        // other cases convert directly from Runs.
        if (GetParam().runs == Runs::lane) place = Place(std::make_shared<SerialLane>());
        h.table().add(name, place, [seen](Invocation& inv) -> Next {
            const std::string stage = inv.string("stage");
            // Noted before the "args" stage throws, so the delivering thread is recorded even when
            // no work follows.
            seen->args_thread = std::this_thread::get_id();
            if (stage == "args") throw std::runtime_error("args boom");
            // Captures seen by value, and the work below copies note in turn: the work can run
            // after this function has returned, when its locals are gone.
            const auto note = [seen] { seen->work_thread = std::this_thread::get_id(); };
            if (stage == "work")
                return Work([note]() -> Reply {
                    note();
                    throw std::runtime_error("work boom");
                });
            // Unlike the runtime_error above, whose text is wrapped in "command ... failed:", a
            // CommandError's text reaches the caller unchanged.
            if (stage == "refused")
                return Work([note]() -> Reply {
                    note();
                    throw CommandError("refused as such");
                });
            // Answers twice on purpose. Only "later" may come through; "twice" has to be
            // discarded.
            if (stage == "later")
                return LaterWork([note](const Answer& answer) {
                    note();
                    answer(Json("later"));
                    answer(Json("twice"));
                });
            if (stage == "later throws")
                return LaterWork([note](const Answer&) {
                    note();
                    throw std::runtime_error("later boom");
                });
            // Returns without using its answer. Letting go of it unanswered must itself reject the
            // call, or the caller would wait forever.
            if (stage == "dropped") return LaterWork([note](const Answer&) { note(); });
            return Work([note]() -> Reply {
                note();
                return Json("done");
            });
        });
    }

    // Whether the calling thread is where work of the case's place runs, the call having been
    // delivered on `delivering` with `main` the main thread.
    bool at_place(std::thread::id work, std::thread::id delivering, std::thread::id main) {
        // For worker, pool and both kinds of lane it is enough that the work left the delivering
        // thread and the main thread; which thread took it is not checked.
        switch (GetParam().runs) {
        case Runs::here: return work == delivering;
        case Runs::main: return work == main;
        default: return work != delivering && work != main;
        }
    }

    // Delivers one call of probe from a thread of its own while this thread serves as the main
    // thread, and waits until it is answered. Answers the thread it was delivered on.
    std::thread::id deliver(const std::string& name, const std::shared_ptr<CallSeen>& seen,
                            const char* stage) {
        // Written by the caller thread and read here after join, which makes the plain variable
        // free of a data race.
        std::thread::id delivering;
        std::thread caller([&] {
            delivering = std::this_thread::get_id();
            EXPECT_TRUE(dispatch_seen(h, name, "main", seen, Json{{"stage", stage}}));
        });
        auto answered = seen->answered.get_future();
        // Serving the queue here is what lets work for Runs::main run at all. The condition only
        // polls, with a zero wait, and respond's wake() has it looked at again once the answer is
        // in.
        h.app().run_main_queue([&] {
            return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        caller.join();
        return delivering;
    }

    CommandHarness h;
};

// The arguments are read on the delivering thread, the work runs at its place and the answer
// leaves from there, exactly once.
TEST_P(PlaceTest, WorkRunsAtItsPlaceAndAnswersFromThereOnce) {
    auto seen = std::make_shared<CallSeen>();
    add_probe("probe", seen);
    // The thread running the test plays the main thread, since deliver serves the main queue on
    // it.
    const std::thread::id main = std::this_thread::get_id();
    const std::thread::id delivering = deliver("probe", seen, "plain");
    EXPECT_EQ(seen->args_thread, delivering);
    EXPECT_TRUE(at_place(seen->work_thread, delivering, main));
    EXPECT_EQ(seen->answer_thread, seen->work_thread);
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->answers.size(), 1u);
    EXPECT_EQ(json_of(seen->answers[0]), "done");
}

struct StageCase {
    const char* stage;
    const char* answer; // the text of the rejection, or the JSON string answered
};

// A failure at any stage is the call's one rejection; a LaterWork answers when it likes, once.
TEST_P(PlaceTest, EveryStageAnswersOnceAndFailuresAreRejections) {
    // The command's name contains the stage, so the rejection for stage "args" of command "probe
    // args" reads "command probe args failed: args boom". The "refused" and "later" rows carry
    // their text bare.
    const StageCase cases[] = {
        {"args", "command probe args failed: args boom"},
        {"work", "command probe work failed: work boom"},
        {"refused", "refused as such"},
        {"later", "later"},
        {"later throws", "command probe later throws failed: later boom"},
        {"dropped", "command probe dropped was dropped unanswered"},
    };
    for (const StageCase& c : cases) {
        auto seen = std::make_shared<CallSeen>();
        // A separate name per stage lets one table hold all the probes, each bound to its own
        // CallSeen.
        const std::string name = std::string("probe ") + c.stage;
        add_probe(name, seen);
        deliver(name, seen, c.stage);
        std::lock_guard lock(seen->mutex);
        ASSERT_EQ(seen->answers.size(), 1u) << c.stage;
        const Reply& r = seen->answers[0];
        // Folds both outcomes into one string: a rejection gives its message, a success the JSON
        // string it holds. Both can then be compared with the single answer column.
        EXPECT_EQ(std::holds_alternative<Error>(r) ? error_of(r) : json_of(r).get<std::string>(),
                  c.answer)
            << c.stage;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, PlaceTest,
    ::testing::Values(PlaceCase{"Here", Runs::here}, PlaceCase{"Worker", Runs::worker},
                      PlaceCase{"Pool", Runs::pool}, PlaceCase{"WindowLane", Runs::window_lane},
                      PlaceCase{"OwnLane", Runs::lane}, PlaceCase{"Main", Runs::main}),
    [](const auto& info) { return std::string(info.param.label); });

// A coroutine's failure is its call's rejection; its value is the answer, given on the worker
// where it ended.
Task<Reply> coroutine_probe(std::string stage) {
    // stage is a by-value parameter, so the coroutine's frame owns it and it stays valid after the
    // Invocation is gone.
    if (stage == "throw") throw std::runtime_error("task boom");
    co_return Json(stage);
}

TEST(CommandTableTaskTest, TaskAnswersFromTheWorkerOrIsRejected) {
    CommandHarness h;
    h.table().add("task", Runs::worker,
                  [](Invocation& inv) -> Next { return coroutine_probe(inv.string("stage")); });
    EXPECT_EQ(json_of(h.call("task", Json{{"stage", "value"}})), "value");
    EXPECT_EQ(error_of(h.call("task", Json{{"stage", "throw"}})), "command task failed: task boom");
    // Here inv.string fails while the coroutine's argument is being evaluated, so the coroutine
    // never starts. The text is the usual one for a missing key, without "command task failed:".
    EXPECT_EQ(error_of(h.call("task")),
              invalid_args_text("stage", "task", missing_key_text("task", "stage")));
}

// Work for the blocking pool or a window's lane that is delivered on a thread of the blocking
// pool (a raw body read there) runs in place; work for the main thread delivered on the main
// thread runs before dispatch returns.
TEST(CommandTableInPlaceTest, WorkAlreadyAtItsPlaceRunsInPlace) {
    CommandHarness h;
    for (Runs runs : {Runs::pool, Runs::window_lane})
        h.table().add(runs == Runs::pool ? "pool" : "lane", runs, [](Invocation&) -> Next {
            return Work([] { return Reply(Json(this_thread_text())); });
        });
    for (const char* name : {"pool", "lane"}) {
        std::promise<std::pair<std::string, std::string>> got;
        // The lambda refers to locals of this loop, which is sound because the test blocks on
        // got's future below until the lambda has delivered its result.
        h.runtime().detach_blocking([&] {
            auto seen = std::make_shared<CallSeen>();
            dispatch_seen(h, name, "main", seen);
            // Waits on the very thread that dispatched. The work has to run in place for the two
            // thread texts to match; run elsewhere, it would report another id.
            seen->answered.get_future().wait();
            got.set_value({this_thread_text(), json_of(seen->answers[0]).get<std::string>()});
        });
        const auto [delivering, worked] = got.get_future().get();
        EXPECT_EQ(worked, delivering) << name;
    }

    bool ran = false;
    h.table().add("gtk", Runs::main, [&ran](Invocation&) -> Next {
        return LaterWork([&ran](const Answer& answer) {
            ran = true;
            answer(Json(this_thread_text()));
        });
    });
    auto seen = std::make_shared<CallSeen>();
    ASSERT_TRUE(dispatch_seen(h, "gtk", "main", seen));
    // No main queue has been served since dispatch, so ran can be true only if the work ran inside
    // that call. This also allows reading answers below without the lock.
    EXPECT_TRUE(ran);
    EXPECT_EQ(json_of(seen->answers.at(0)), this_thread_text());
}

// The calls of one window on its lane are answered in the order they were delivered, one at a
// time; another window's lane goes on meanwhile. A subsystem's own lane serialises all windows.
TEST(CommandTableLaneTest, WindowLanesKeepEachWindowsOrder) {
    CommandHarness h;
    std::promise<void> release;
    // A shared_future can be copied into each piece of work and waited on from several threads,
    // which a plain future does not allow.
    std::shared_future<void> released = release.get_future().share();
    auto own = std::make_shared<SerialLane>();
    for (const auto& [name, place] :
         {std::pair{"file", Place(Runs::window_lane)}, std::pair{"own", Place(own)}}) {
        h.table().add(name, place, [released](Invocation& inv) -> Next {
            const bool hold = inv.optional_bool("hold").value_or(false);
            return Work([hold, released] {
                // A held call blocks its lane's thread until the test releases it, so calls queued
                // behind it on that lane cannot overtake it unnoticed.
                if (hold) released.wait();
                return Reply(Json(nullptr));
            });
        });
    }
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::shared_ptr<CallSeen>> calls;
    const auto fire = [&](const char* name, const char* window, const std::string& tag, bool hold) {
        auto seen = std::make_shared<CallSeen>();
        calls.push_back(seen);
        CommandCall call;
        call.name = name;
        call.payload = Json{{"hold", hold}};
        call.window_label = window;
        call.app = h.app_ptr();
        // Captures order and mutex by reference, so the test must wait for all six calls before it
        // leaves; it does so for calls[5] first and then for calls 0 to 4.
        call.respond = [&, seen, tag](Reply) {
            std::lock_guard lock(mutex);
            // Pushed before set_value, so whoever has waited for a call also sees its tag in
            // order.
            order.push_back(tag);
            seen->answered.set_value();
        };
        ASSERT_TRUE(h.table().dispatch(std::move(call)));
    };
    // a1 holds window a's lane with a2 and a3 behind it, and own1 holds the subsystem's lane with
    // own2 behind it, although own2 comes from window b. b1 is fired last, as calls[5], and has
    // window b's lane to itself.
    fire("file", "a", "a1", true);
    fire("file", "a", "a2", false);
    fire("file", "a", "a3", false);
    fire("own", "a", "own1", true);
    fire("own", "b", "own2", false);
    fire("file", "b", "b1", false);
    // Window b's lane answers while a's first call holds a's lane.
    calls[5]->answered.get_future().wait();
    // Must come after the wait for b1: released earlier, the held calls could answer first and b1
    // need not lead the order.
    release.set_value();
    for (int i = 0; i < 5; ++i)
        calls[i]->answered.get_future().wait();
    std::vector<std::string> a_order, own_order;
    // The two lanes may interleave freely after the release, so their tags are separated by first
    // letter and compared lane by lane. b1 falls in neither list.
    for (const std::string& tag : order) {
        if (tag[0] == 'a') a_order.push_back(tag);
        if (tag[0] == 'o') own_order.push_back(tag);
    }
    // Certain and not a matter of timing: the other five calls were held, or queued behind a held
    // one, until b1 had answered.
    EXPECT_EQ(order.front(), "b1");
    EXPECT_EQ(a_order, (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(own_order, (std::vector<std::string>{"own1", "own2"}));
}

TEST(StateRegistryTest, OneObjectPerType) {
    StateRegistry reg;
    EXPECT_TRUE(reg.manage(std::make_shared<Scope>()));
    // A second object of a type already held is refused with false, not an exception.
    EXPECT_FALSE(reg.manage(std::make_shared<Scope>()));
    EXPECT_EQ(reg.find<Scope>()->marker, 42);
    EXPECT_EQ(reg.find<int>(), nullptr);
    // Where find gives null for a missing type, get gives an error built from the field and
    // command names passed to it.
    auto r = reg.get<int>("gate", "desktop_confirm_quit");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().rfind("state not managed for field `gate` on command `desktop_confirm_quit`", 0),
        0u);
}

} // namespace
} // namespace vexil
