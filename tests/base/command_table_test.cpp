#include "base/command_table.hpp"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "support/command_harness.hpp"

namespace vexil {
namespace {

using testing::CommandHarness;
using testing::error_of;
using testing::json_of;

struct Scope {
    int marker = 42;
};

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
        t.add_sync("stat", [](Invocation& inv) -> Reply {
            auto scope = inv.state<Scope>("scope");
            return Json{{"path", inv.string("path")}, {"marker", scope->marker}};
        });
        t.add_sync("allow_path", [](Invocation& inv) -> Reply {
            const std::string path = inv.string("path");
            const bool recursive = inv.optional_bool("recursive").value_or(true);
            const bool file_only = inv.optional_bool("fileOnly").value_or(false);
            return Json{{"path", path}, {"recursive", recursive}, {"fileOnly", file_only}};
        });
        t.add_sync("lesson_live", [](Invocation& inv) -> Reply {
            inv.boolean("on");
            inv.string("title");
            return Json(nullptr);
        });
        t.add_sync("kinds", [](Invocation& inv) -> Reply {
            return Json{{"n", inv.u32("n")},
                        {"list", inv.strings("list")},
                        {"x", inv.optional_number("x").value_or(-1)}};
        });
        t.add_sync("throws", [](Invocation&) -> Reply { throw std::runtime_error("boom"); });
        t.add_task("board_storage_list", [](Invocation& inv) -> Task<Reply> {
            auto r = co_await inv.app().runtime().blocking([] { return 7; });
            co_return to_reply(std::move(r));
        });
        t.add_task("task_needs_state", [](Invocation& inv) -> Task<Reply> {
            inv.state<int>("lock");
            co_return Json(nullptr);
        });
        t.add_staged("staged", [](Invocation& inv) -> Staged {
            const std::string stage = inv.string("stage");
            if (stage == "first") return Json(this_thread_text());
            if (stage == "early throw") throw std::runtime_error("early boom");
            if (stage == "on a worker")
                return WorkerRest([]() -> Settled { return Json(this_thread_text()); });
            if (stage == "worker throw")
                return WorkerRest([]() -> Settled { throw std::runtime_error("worker boom"); });
            if (stage == "worker, then rest")
                return WorkerRest([]() -> Settled {
                    return BlockingRest([] { return Reply(Json(this_thread_text())); });
                });
            return BlockingRest([stage]() -> Reply {
                if (stage == "throw") throw std::runtime_error("late boom");
                return Json(this_thread_text());
            });
        });
        h.app().state().manage(std::make_shared<Scope>());
    }

    CommandHarness h;
};

TEST_F(CommandTableTest, NamesMatchWholeAndCaseSensitive) {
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
    const char* expected_error; // empty: the call succeeds
};

void PrintTo(const ArgCase& c, std::ostream* os) {
    *os << c.label;
}

class ArgumentReaderTest : public CommandTableTest,
                           public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentReaderTest, Texts) {
    const ArgCase& c = GetParam();
    const Reply r = h.call(c.command, *parse_json(c.args));
    EXPECT_EQ(error_of(r), c.expected_error);
}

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
    const Json j = json_of(h.call("allow_path", Json{{"path", "/a"}, {"recursive", nullptr}}));
    EXPECT_EQ(j["recursive"], true);
    EXPECT_EQ(j["fileOnly"], false);
}

TEST_F(CommandTableTest, RawBodyCallAskedForAKey) {
    const Reply r = h.call_raw("stat", Bytes{1, 2, 3}, {});
    EXPECT_EQ(error_of(r), "invalid args `path` for command `stat`: command stat expected a value "
                           "for key path but the IPC call used a bytes payload");
}

TEST_F(CommandTableTest, StateNotManaged) {
    const std::string err = error_of(h.call("task_needs_state"));
    EXPECT_EQ(err.rfind("state not managed for field `lock` on command `task_needs_state`", 0), 0u)
        << err;
}

TEST_F(CommandTableTest, TaskAnswersFromBlockingJob) {
    EXPECT_EQ(json_of(h.call("board_storage_list")), 7);
}

// The first stage runs on the thread that delivered the call and may answer there; the rest
// runs on another thread, which answers.
TEST_F(CommandTableTest, StagedCommandBeginsOnTheCallersThreadAndAnswersFromItsBlockingRest) {
    EXPECT_EQ(json_of(h.call("staged", Json{{"stage", "first"}})), this_thread_text());
    EXPECT_EQ(error_of(h.call("staged", Json{{"stage", "early throw"}})),
              "command staged failed: early boom");
    EXPECT_EQ(error_of(h.call("staged", Json{{"stage", "throw"}})),
              "command staged failed: late boom");
    EXPECT_EQ(error_of(h.call("staged", Json{{"stage", "worker throw"}})),
              "command staged failed: worker boom");
    for (const char* stage : {"on a worker", "worker, then rest"}) {
        const Json answered_on = json_of(h.call("staged", Json{{"stage", stage}}));
        EXPECT_TRUE(answered_on.is_string()) << stage;
        EXPECT_NE(answered_on, this_thread_text()) << stage;
    }
    EXPECT_EQ(error_of(h.call("staged")),
              invalid_args_text("stage", "staged", missing_key_text("staged", "stage")));

    std::promise<std::pair<Reply, std::string>> answered;
    CommandCall call;
    call.name = "staged";
    call.payload = Json{{"stage", "rest"}};
    call.app = h.app_ptr();
    call.respond = [&answered](Reply r) { answered.set_value({std::move(r), this_thread_text()}); };
    ASSERT_TRUE(h.table().dispatch(std::move(call)));
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(testing::patience()), std::future_status::ready);
    const auto [reply, thread] = answer.get();
    EXPECT_EQ(json_of(reply), thread);
    EXPECT_NE(thread, this_thread_text());
    EXPECT_EQ(h.table().mode("staged"), Mode::task);
}

TEST_F(CommandTableTest, ExceptionBecomesRejection) {
    EXPECT_EQ(error_of(h.call("throws")), "command throws failed: boom");
}

TEST_F(CommandTableTest, ModesAndNames) {
    EXPECT_EQ(h.table().mode("stat"), Mode::sync);
    EXPECT_EQ(h.table().mode("board_storage_list"), Mode::task);
    EXPECT_TRUE(h.table().contains("kinds"));
    EXPECT_FALSE(h.table().contains("kind"));
}

TEST(StateRegistryTest, OneObjectPerType) {
    StateRegistry reg;
    EXPECT_TRUE(reg.manage(std::make_shared<Scope>()));
    EXPECT_FALSE(reg.manage(std::make_shared<Scope>()));
    EXPECT_EQ(reg.find<Scope>()->marker, 42);
    EXPECT_EQ(reg.find<int>(), nullptr);
    auto r = reg.get<int>("gate", "desktop_confirm_quit");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().rfind("state not managed for field `gate` on command `desktop_confirm_quit`", 0),
        0u);
}

} // namespace
} // namespace vexil
