/*
 * Checks the commands that open and close windows, and how an exit is held back until the windows
 * agree to it. Each test starts with a headless application showing only "main" and opens further
 * windows through the command itself. For exits, a second fixture adds a quit gate and a run-event
 * handler whose two hooks append to a list, so the order of shutdown can be compared. A held exit
 * sends events carrying a request id, which the test returns from each window in turn.
 */
#include "base/random.hpp"
#include "shell/extra_windows.hpp"
#include "shell/run_events.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

namespace vexil::shell {
namespace {

using vexil::testing::CommandHarness;
using vexil::testing::error_of;
using vexil::testing::json_of;

class WindowCommandsTest : public ::testing::Test {
protected:
    WindowCommandsTest() { register_window_commands(h.table()); }

    // The calling window is a parameter because closing and confirming act on the window the call
    // came from.
    Reply call(const char* command, const std::string& window, Json args) {
        CommandCall c;
        c.name = command;
        c.window_label = window;
        c.payload = std::move(args);
        return h.call(std::move(c));
    }

    // Opens a window through the command and gives its label.
    std::string open(Json args) {
        const Json answer = json_of(call("open_new_window", "main", std::move(args)));
        EXPECT_TRUE(answer.is_string()) << dump_json(answer);
        // EXPECT_TRUE does not leave the function, and get would throw on another kind of JSON.
        // The empty label leaves the failure to the caller's own checks.
        return answer.is_string() ? answer.get<std::string>() : "";
    }

    CommandHarness h{"app.thevexil"};
};

TEST_F(WindowCommandsTest, OpensAFocusedTabWindowOnThePageOfItsQuery) {
    const std::string label = open({{"query", "  ??doc=1 "}, {"x", 100}, {"y", 200}});
    ASSERT_TRUE(label.starts_with("tab-"));
    EXPECT_TRUE(is_canonical_uuid(label.substr(4)));
    const auto window = h.app().window(label);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.page, "index.html?doc=1");
    EXPECT_EQ(window->options.title, "Vexil");
    EXPECT_EQ(window->options.inner_size.width, 1000);
    EXPECT_EQ(window->options.inner_size.height, 700);
    ASSERT_TRUE(window->options.min_inner_size);
    EXPECT_EQ(window->options.min_inner_size->width, 720);
    EXPECT_EQ(window->options.min_inner_size->height, 480);
    ASSERT_TRUE(window->options.position);
    EXPECT_EQ(window->options.position->x, 100);
    EXPECT_EQ(window->options.position->y, 200);
    EXPECT_TRUE(window->focused);
    EXPECT_FALSE(h.app().window("main")->focused);
}

TEST_F(WindowCommandsTest, EachWindowGetsItsOwnLabelAndIsCentredWithoutBothCoordinates) {
    // A lone x is not used by halves: with y null the window gets no position at all. A bare "?"
    // gives the same page as an empty query.
    const std::string a = open({{"query", "?"}, {"x", 100}, {"y", nullptr}});
    const std::string b = open({{"query", ""}});
    EXPECT_NE(a, b);
    for (const std::string& label : {a, b}) {
        const auto window = h.app().window(label);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->options.page, "index.html");
        EXPECT_FALSE(window->options.position) << "centred";
    }
}

TEST_F(WindowCommandsTest, ArgumentsOfTheWrongKindAreRefusedNamingTheKey) {
    EXPECT_EQ(error_of(call("open_new_window", "main", Json::object())),
              invalid_args_text("query", "open_new_window",
                                missing_key_text("open_new_window", "query")));
    for (const char* key : {"x", "y"}) {
        // The number is sent as a string. Only the start of the error is compared, so the wording
        // of the reason may change freely.
        const std::string text =
            error_of(call("open_new_window", "main", {{"query", ""}, {key, "1"}}));
        EXPECT_TRUE(text.starts_with(invalid_args_text(key, "open_new_window", ""))) << text;
    }
    // No refused call may leave a window behind.
    EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowCommandsTest, ClosingQuietlyRemovesWebProcessesOnlyForTheLastWindow) {
    const std::string tab = open({{"query", ""}});
    std::vector<std::vector<std::string>> open_at_kill;
    // Records the windows open at the moment the hook runs, which proves the order: seeing "main"
    // in the list means the hook ran before that window was destroyed.
    const auto kill = [&] { open_at_kill.push_back(h.app().window_labels()); };

    ASSERT_TRUE(close_window_quietly(h.app(), tab, kill));
    EXPECT_TRUE(open_at_kill.empty()) << "one of two windows";
    EXPECT_FALSE(h.app().window(tab));

    ASSERT_TRUE(close_window_quietly(h.app(), "main", kill));
    EXPECT_EQ(open_at_kill, std::vector<std::vector<std::string>>{{"main"}})
        << "before the last window goes";
    EXPECT_TRUE(h.app().window_labels().empty());
}

TEST_F(WindowCommandsTest, CloseQuietlyActsOnTheCallingWindow) {
    const std::string tab = open({{"query", ""}});
    EXPECT_EQ(json_of(call("close_window_quietly", tab, Json::object())), Json(nullptr));
    EXPECT_EQ(h.app().window_labels(), std::vector<std::string>{"main"});
    // The tab is gone after the first call, so its label no longer names a window that could be
    // closed.
    EXPECT_EQ(error_of(call("close_window_quietly", tab, Json::object())), kNotWebviewWindowText);
}

// The run-event handler on the headless application: exits, destroyed windows and the end.
class RunEventsTest : public WindowCommandsTest {
protected:
    RunEventsTest() {
        // An hour is far longer than a test runs, so no exit seen below can come from that time
        // running out.
        h.app().state().manage(std::make_shared<QuitGate>(std::chrono::hours(1)));
        h.app().set_run_event_handler(make_run_event_handler(
            h.app_ptr(), QuitHooks{[this] { steps.push_back("stop desk host"); },
                                   [this] { steps.push_back("kill web processes"); }}));
    }

    // Takes the id from the newest event, or "" when none was sent. Both windows are asked under
    // the same id, so one is enough for all the answers.
    std::string request_id() {
        const auto events = h.events();
        return events.empty() ? "" : events.back().payload.value("requestId", "");
    }

    std::vector<std::string> steps;
};

TEST_F(RunEventsTest, AnExitWaitsForEveryWindowThenEnds) {
    const std::string tab = open({{"query", ""}});
    // Two open windows mean two events. Code 7 stays unset after the answer from "main", although
    // that call returns true, and takes effect once the tab has answered as well.
    h.app().exit(7);
    EXPECT_FALSE(h.app().exit_code()) << "held back";
    const Json args{{"requestId", request_id()}};
    ASSERT_EQ(h.events().size(), 2u);

    EXPECT_EQ(json_of(call("desktop_confirm_quit", "main", args)), Json(true));
    EXPECT_FALSE(h.app().exit_code());
    EXPECT_EQ(json_of(call("desktop_confirm_quit", tab, args)), Json(true));
    EXPECT_EQ(h.app().exit_code(), 7);
    EXPECT_EQ(steps, (std::vector<std::string>{"stop desk host", "kill web processes"}));
}

TEST_F(RunEventsTest, ClosingTheLastWindowAsksNobodyAndEnds) {
    ASSERT_TRUE(h.app().destroy_window("main"));
    EXPECT_EQ(h.app().exit_code(), 0);
    EXPECT_TRUE(h.events().empty());
    // On this path the first hook runs twice, against once in the confirmed exit above, so it has
    // to tolerate a repeated call.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"stop desk host", "stop desk host", "kill web processes"}));
}

TEST_F(RunEventsTest, TheRestartCodeIsNeverHeldBack) {
    open({{"query", ""}});
    // Nobody confirms here, yet the code is set as soon as exit returns.
    h.app().exit(kRestartExitCode);
    EXPECT_EQ(h.app().exit_code(), kRestartExitCode);
    EXPECT_EQ(h.events().size(), 2u) << "the windows were still asked";
}

} // namespace
} // namespace vexil::shell
