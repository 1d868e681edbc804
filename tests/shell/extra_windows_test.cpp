/*
 * Tests new windows and the quit commands without a real window system. The page address, the
 * position and the check for unasked windows are plain functions, tested by tables of cases or
 * single calls. The quit commands go through a command table, against an application double that
 * lists open windows and records the events sent and the exits asked for. An exit has to be
 * requested first, because the request id that confirm and cancel need is read from the event it
 * sends.
 */
#include "shell/extra_windows.hpp"
#include "shell/quit_gate.hpp"
#include "support/command_harness.hpp"
#include "watched_app.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vexil::shell {
namespace {

using vexil::testing::error_of;
using vexil::testing::json_of;

struct PageCase {
    const char* label;
    const char* query;
    const char* page;
};

// GoogleTest finds this overload through the namespace of PageCase, so a failing case prints its
// label instead of the raw bytes of the struct.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.label;
}

class NewWindowPageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(NewWindowPageTest, Page) {
    EXPECT_EQ(new_window_page(GetParam().query), GetParam().page);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewWindowPageTest,
    ::testing::Values(PageCase{"SpacesAndQuestionMarks", "  ??doc=1 ", "index.html?doc=1"},
                      PageCase{"OnlyQuestionMark", "?", "index.html"},
                      PageCase{"Empty", "", "index.html"},
                      PageCase{"OnlyWhiteSpace", " \t\n", "index.html"},
                      PageCase{"UnicodeWhiteSpace", "\u3000\u00a0doc=2\u2003", "index.html?doc=2"},
                      PageCase{"InnerQuestionMarkKept", "a=1?b", "index.html?a=1?b"},
                      PageCase{"SpaceAfterQuestionMarkKept", "? x", "index.html? x"},
                      PageCase{"NonBreakingLookalikeKept", "\u00e9", "index.html?\u00e9"}),
    [](const auto& info) { return std::string(info.param.label); });

struct PositionCase {
    const char* label;
    std::optional<double> x, y;
    bool placed;
};

void PrintTo(const PositionCase& c, std::ostream* os) {
    *os << c.label;
}

class NewWindowPositionTest : public ::testing::TestWithParam<PositionCase> {};

TEST_P(NewWindowPositionTest, PlacedOnlyAtFiniteXAndY) {
    const auto& c = GetParam();
    const auto pos = new_window_position(c.x, c.y);
    // This has to be an assertion that ends the test: a position returned for a case with a
    // missing coordinate would otherwise lead to dereferencing an empty optional below.
    ASSERT_EQ(pos.has_value(), c.placed);
    if (pos) {
        EXPECT_EQ(*pos, std::pair(*c.x, *c.y));
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, NewWindowPositionTest,
    ::testing::Values(PositionCase{"Both", 100, 200, true}, PositionCase{"Negative", -50, 0, true},
                      PositionCase{"OnlyX", 100, std::nullopt, false},
                      PositionCase{"OnlyY", std::nullopt, 200, false},
                      PositionCase{"Neither", std::nullopt, std::nullopt, false},
                      PositionCase{"NaN", kNaN, 200, false},
                      PositionCase{"Infinite", 100, kInf, false},
                      PositionCase{"NegativeInfinite", -kInf, 1, false}),
    [](const auto& info) { return std::string(info.param.label); });

// The first set holds the open windows, the second those already asked. An asked window that has
// gone, such as "tab-gone", does not count; an open "tab-b" that was not asked does.
TEST(HasUnaskedWindow, FindsAWindowOutsideTheSet) {
    EXPECT_FALSE(has_unasked_window({}, {"main"}));
    EXPECT_FALSE(has_unasked_window({"main", "tab-a"}, {"main", "tab-a", "tab-gone"}));
    EXPECT_TRUE(has_unasked_window({"main", "tab-b"}, {"main", "tab-a"}));
}

// The commands as the page calls them.
class QuitCommandsTest : public ::testing::Test {
protected:
    QuitCommandsTest() {
        register_window_commands(table);
        watch.set_windows({"main", "tab-1"});
    }

    // The reply slot is shared with the callback, so it stays valid even if the callback outlives
    // this function. A missing reply is reported as a failure and turned into an error, so the
    // caller still has a value to compare.
    Reply call(const char* command, const std::string& window, Json args) {
        CommandCall c;
        c.name = command;
        c.window_label = window;
        c.payload = std::move(args);
        c.app = app;
        auto answer = std::make_shared<std::optional<Reply>>();
        c.respond = [answer](Reply r) { *answer = std::move(r); };
        EXPECT_TRUE(table.dispatch(std::move(c)));
        EXPECT_TRUE(answer->has_value()) << "synchronous commands answer at once";
        return answer->value_or(Error{"no answer"});
    }

    // Managing the gate is a separate step because the reject cases also need an application
    // without one. An hour keeps the watchdog from cancelling a request during a test.
    std::shared_ptr<QuitGate> manage_gate() {
        auto gate = std::make_shared<QuitGate>(std::chrono::hours(1));
        app->state().manage(gate);
        return gate;
    }

    // The order of these members matters: app is initialised from watch, so watch has to be
    // constructed first.
    WatchedApp watch;
    std::shared_ptr<HeadlessApp> app = watch.app();
    CommandTable table;
};

TEST_F(QuitCommandsTest, WindowsConfirmThroughTheCommands) {
    auto gate = manage_gate();
    ASSERT_TRUE(on_exit_requested(app, gate, 4));
    const Json args{{"requestId", watch.sent().at(0).request_id}};

    // Both windows were asked. The first confirmation is accepted but ends nothing; the second
    // completes the set, and the exit then carries the code 4 from the original request.
    EXPECT_EQ(json_of(call("desktop_confirm_quit", "main", args)), Json(true));
    EXPECT_TRUE(watch.exits().empty());
    EXPECT_EQ(json_of(call("desktop_confirm_quit", "tab-1", args)), Json(true));
    EXPECT_EQ(watch.exits(), std::vector<int>{4});
}

TEST_F(QuitCommandsTest, CancelThroughTheCommand) {
    auto gate = manage_gate();
    ASSERT_TRUE(on_exit_requested(app, gate, 0));
    const std::string id = watch.sent().at(0).request_id;
    // Drops the two request events, so that the comparison below sees the cancellations alone.
    watch.clear();

    EXPECT_EQ(json_of(call("desktop_cancel_quit", "tab-1", {{"requestId", id}})), Json(true));
    EXPECT_EQ(watch.sent(), (std::vector<Sent>{{"main", "orvane://quit-cancelled", id},
                                               {"tab-1", "orvane://quit-cancelled", id}}));
    // A cancelled request is finished: its id is still a well-formed argument, but confirming it
    // answers false instead of an error.
    EXPECT_EQ(json_of(call("desktop_confirm_quit", "main", {{"requestId", id}})), Json(false));
}

struct RejectCase {
    const char* label;
    const char* window;
    bool gate;
    const char* args;
    std::string text;
};

void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << c.label;
}

class QuitCommandRejectTest : public QuitCommandsTest,
                              public ::testing::WithParamInterface<RejectCase> {};

// The invoking window is checked first, then the gate, then the page's requestId.
TEST_P(QuitCommandRejectTest, FirstFailingArgument) {
    const auto& c = GetParam();
    if (c.gate) manage_gate();
    for (const char* command : {"desktop_confirm_quit", "desktop_cancel_quit"}) {
        // Each command starts from a fresh copy of the text, since the loop overwrites the "{cmd}"
        // marks. The search ends because neither command name contains the mark itself.
        std::string text = c.text;
        for (auto at = text.find("{cmd}"); at != std::string::npos; at = text.find("{cmd}"))
            text.replace(at, 5, command);
        EXPECT_EQ(error_of(call(command, c.window, *parse_json(c.args))), text) << command;
    }
}

// Each row passes the checks before the one it tests. "NoWindow" lacks the gate and the id as
// well, yet gets the window's text, which proves the order; "NoGate" likewise lacks an id.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuitCommandRejectTest,
    ::testing::Values(
        RejectCase{"NoWindow", "tab-closed", false, "{}", std::string(kNotWebviewWindowText)},
        RejectCase{"NoGate", "main", false, "{}", state_not_managed_text("gate", "{cmd}")},
        RejectCase{"NoRequestId", "main", true, "{}",
                   invalid_args_text("requestId", "{cmd}", missing_key_text("{cmd}", "requestId"))},
        RejectCase{"RequestIdNotString", "main", true, R"({"requestId": 1})",
                   invalid_args_text("requestId", "{cmd}",
                                     "invalid type: integer `1`, expected a string")}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace vexil::shell
