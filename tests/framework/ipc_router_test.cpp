/*
 * Checks how the router picks the receiver of a command call and who may make it. A call from a
 * page of another origin is refused first, then the access check is asked if one is set, and only
 * then does the name decide between the plugin commands and the application's handler. The fixture
 * registers one command of each sort, and route() sends a call through and returns its answer, so
 * each test compares answers and the names the handler was offered.
 */
#include "framework/ipc_router.hpp"

#include <gtest/gtest.h>

#include "support/command_harness.hpp"

namespace vexil::testing {
namespace {

class IpcRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_.set_command_handler([this](CommandCall call) {
            // Names are noted before they are judged, so an empty list proves that the handler was
            // not even asked.
            handler_names_.push_back(call.name);
            // Returning false leaves the call unanswered here, and the router then answers that
            // the command was not found.
            if (call.name != "known") return false;
            call.respond(Json("app"));
            return true;
        });
        router_.plugin_commands().add(plugin_command_name("demo", "ping"), Runs::here,
                                      [](Invocation&) -> Reply { return Json("pong"); });
    }

    // Routes a call and returns its answer (the router answers synchronously here).
    Reply route(std::string name, bool local = true, std::string label = "main") {
        // Stays empty until the router responds, which tells a missing answer from an answer that
        // is an error.
        std::optional<Reply> answer;
        CommandCall call;
        call.name = std::move(name);
        call.app = harness_.app().shared_from_this();
        call.window_label = label;
        // Captures a local by reference, which holds only while the answer arrives before route()
        // returns.
        call.respond = [&](Reply r) { answer = std::move(r); };
        CallSource source{label, label, local ? "vxtest://localhost/index.html" : "https://x.test/",
                          local};
        router_.route(std::move(call), source);
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : Reply(Error{"no answer"});
    }

    CommandHarness harness_;
    IpcRouter router_;
    std::vector<std::string> handler_names_;
};

TEST_F(IpcRouterTest, RoutesApplicationAndPluginCommands) {
    EXPECT_EQ(json_of(route("known")), "app");
    EXPECT_EQ(json_of(route("plugin:demo|ping")), "pong");
    // Plugin names never reach the application's handler.
    EXPECT_EQ(handler_names_, std::vector<std::string>{"known"});
}

TEST_F(IpcRouterTest, UnknownNamesAreRejectedAsNotFound) {
    // Names are compared with their case, so Known is not known.
    EXPECT_EQ(error_of(route("Known")), "Command Known not found");
    EXPECT_EQ(error_of(route("plugin:demo|pong")), "Command plugin:demo|pong not found");
    // Without the bar and a command after it, the name matches no plugin command and is reported
    // in full like any other unknown name.
    EXPECT_EQ(error_of(route("plugin:demo")), "Command plugin:demo not found");
}

TEST_F(IpcRouterTest, PagesOfAnotherOriginReachNoCommand) {
    bool checked = false;
    // This check would let every call through, so the refusals below cannot come from it.
    router_.set_access_check([&](std::string_view, const CallSource&) -> Status {
        checked = true;
        return {};
    });
    EXPECT_EQ(error_of(route("known", false)), "Command known not allowed by ACL");
    EXPECT_EQ(error_of(route("plugin:demo|ping", false)),
              "Command plugin:demo|ping not allowed by ACL");
    // An unknown command gets the same answer as an existing one, so a foreign page cannot find
    // out which commands there are.
    EXPECT_EQ(error_of(route("unknown", false)), "Command unknown not allowed by ACL");
    EXPECT_FALSE(checked);
    EXPECT_TRUE(handler_names_.empty());
}

TEST_F(IpcRouterTest, AccessCheckRunsFirstAndItsRefusalIsTheAnswer) {
    std::vector<std::string> seen;
    router_.set_access_check([&](std::string_view name, const CallSource& source) -> Status {
        seen.push_back(std::string(name) + "@" + source.window_label);
        if (source.window_label == "main") return {};
        return error(not_allowed_text(name));
    });
    EXPECT_EQ(json_of(route("plugin:demo|ping")), "pong");
    EXPECT_EQ(error_of(route("plugin:demo|ping", true, "other")),
              "Command plugin:demo|ping not allowed by ACL");
    EXPECT_EQ(error_of(route("known", true, "other")), "Command known not allowed by ACL");
    // Each call was checked once, with the full command name and the label of the window it came
    // from.
    EXPECT_EQ(seen, (std::vector<std::string>{"plugin:demo|ping@main", "plugin:demo|ping@other",
                                              "known@other"}));
    EXPECT_TRUE(handler_names_.empty());
}

} // namespace
} // namespace vexil::testing
