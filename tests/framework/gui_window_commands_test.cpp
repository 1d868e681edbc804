// End-to-end tests of the built-in window and webview commands: a page acts on windows by label,
// creates windows of the application's own pages, and the groups this program does not provide
// pass the access check and then answer one error text.
#include "support/gui_driver.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace vexil::testing {
namespace {

// Drives the window and webview commands as a page would: each test sends a command from the page
// of one window and compares the answer with toolkit state, the application's list of labels or a
// later command's answer. The fixture opens "main" and "second" before each test, so both can be
// caller or target. A failed command comes back as an ordinary value, so successes and refusals
// are checked in the same way.
class GuiWindowCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The check refuses by calling window, so "main" and "second" pass it, and a window
        // labelled "other" matters only to the test that opens it.
        driver_.start([](AppBuilder& builder) { builder.access_check(refusing_window("other")); });
        driver_.open("main");
        driver_.open("second");
    }

    // Calls the command from the page of `from`; the answer, or {"error": text}.
    Json call(const std::string& from, const std::string& command,
              const Json& args = Json::object()) {
        // The command goes into the script between single quotes unescaped, so it must hold no
        // quote or backslash. The arguments need no such care, since JSON text is itself a
        // JavaScript expression.
        return driver_.eval(from, "try { return await __VEXIL__.invoke('" + command + "', " +
                                      dump_json(args) + "); } catch (e) { return {error: e}; }");
    }

    GuiDriver driver_;
};

TEST_F(GuiWindowCommands, CommandsActOnTheWindowOfTheirLabelOrOnTheCaller) {
    EXPECT_EQ(call("main", "plugin:window|set_title", {{"label", "second"}, {"value", "Вторая"}}),
              nullptr);
    EXPECT_STREQ(gtk_window_get_title(driver_.app().gtk_window("second")), "Вторая");
    // The caller's title must stay as it was: the label picks the target, not the page that asks.
    EXPECT_STREQ(gtk_window_get_title(driver_.app().gtk_window("main")), "main");
    EXPECT_EQ(call("second", "plugin:window|title"), "Вторая") << "no label: the calling window";

    // The key around the numbers names their unit, Logical here and Physical for the position
    // below. The test expects the same numbers back from both.
    EXPECT_EQ(
        call("main", "plugin:window|set_size",
             {{"label", "second"}, {"value", {{"Logical", {{"width", 420}, {"height", 300}}}}}}),
        nullptr);
    EXPECT_EQ(call("main", "plugin:window|set_position",
                   {{"label", "second"}, {"value", {{"Physical", {{"x", 30}, {"y", 40}}}}}}),
              nullptr);
    // A resize or move takes effect only as the main loop runs, so the reading is repeated until
    // it matches. A single comparison could still see the old size.
    driver_.pump_until([&] {
        return call("main", "plugin:window|inner_size", {{"label", "second"}}) ==
               Json{{"width", 420}, {"height", 300}};
    });
    driver_.pump_until([&] {
        return call("main", "plugin:window|outer_position", {{"label", "second"}}) ==
               Json{{"x", 30}, {"y", 40}};
    });
    EXPECT_NE(call("main", "plugin:window|inner_size"), (Json{{"width", 420}, {"height", 300}}));

    EXPECT_EQ(call("main", "plugin:window|hide", {{"label", "second"}}), nullptr);
    // Read at once, without pumping, so the hide must have taken effect by the time its command
    // answers.
    EXPECT_EQ(call("main", "plugin:window|is_visible", {{"label", "second"}}), false);
    EXPECT_EQ(call("main", "plugin:window|is_visible"), true);
    EXPECT_EQ(call("main", "plugin:window|show", {{"label", "second"}}), nullptr);
    EXPECT_EQ(call("main", "plugin:window|is_visible", {{"label", "second"}}), true);
    EXPECT_EQ(call("main", "plugin:webview|webview_size", {{"label", "second"}}),
              (Json{{"width", 420}, {"height", 300}}));

    EXPECT_EQ(call("main", "plugin:window|get_all_windows"), (Json{"main", "second"}));
    EXPECT_EQ(call("main", "plugin:window|destroy", {{"label", "second"}}), nullptr);
    EXPECT_EQ(driver_.app().window_labels(), std::vector<std::string>{"main"});
    // A label that no longer exists is an error and does not fall back to the calling window.
    EXPECT_EQ(call("main", "plugin:window|show", {{"label", "second"}}),
              (Json{{"error", "no window labelled second"}}));
}

TEST_F(GuiWindowCommands, BackgroundColourTakesThreeOrFourChannelsOfZeroTo255) {
    EXPECT_EQ(call("main", "plugin:window|set_background_color",
                   {{"label", "second"}, {"color", {10, 20, 30, 0}}}),
              nullptr);
    GdkRGBA set{};
    webkit_web_view_get_background_color(driver_.app().web_view("second"), &set);
    // The web view keeps its colour in single precision.
    EXPECT_EQ(std::lround(set.red * 255), 10);
    EXPECT_EQ(std::lround(set.blue * 255), 30);
    // Zero is exact in single precision, so no rounding is needed. It also shows that a fourth
    // channel of 0 is kept and not taken for a missing one.
    EXPECT_EQ(set.alpha, 0);

    // Too few channels, too many, no array, one past either end of the range, and a fraction. The
    // last value is 2^32, which would wrap to 0 and pass if it were cut to 32 bits before the
    // range check.
    for (const Json& color : {Json{1, 2}, Json{1, 2, 3, 4, 5}, Json("red"), Json{1, 2, 256},
                              Json{1, 2, -1}, Json{1, 2, 3.5}, Json{1, 2, 4294967296}}) {
        EXPECT_EQ(call("main", "plugin:window|set_background_color", {{"color", color}}),
                  (Json{{"error", "invalid args `color` for command "
                                  "`plugin:window|set_background_color`: expected [r, g, b, a] "
                                  "of 0 to 255"}}))
            << color;
    }
}

TEST_F(GuiWindowCommands, CreateOpensOnlyPagesOfTheApplication) {
    EXPECT_EQ(call("main", "plugin:window|create",
                   {{"options",
                     {{"label", "tab-1"},
                      {"url", "vxtest://localhost/index.html?doc=1"},
                      {"title", "Doc"},
                      {"width", 500},
                      {"height", 350}}}}),
              nullptr);
    // The page must have loaded before its address is compared and a command is sent from it.
    driver_.wait_loaded("tab-1");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(driver_.app().web_view("tab-1"))),
              "vxtest://localhost/index.html?doc=1");
    EXPECT_EQ(call("tab-1", "plugin:window|title"), "Doc");
    EXPECT_EQ(call("main", "plugin:webview|get_all_webviews"),
              (Json{{{"label", "main"}, {"windowLabel", "main"}},
                    {{"label", "second"}, {"windowLabel", "second"}},
                    {{"label", "tab-1"}, {"windowLabel", "tab-1"}}}));

    EXPECT_EQ(call("main", "plugin:webview|create_webview_window",
                   {{"options", {{"label", "tab-2"}, {"url", "https://example.com/"}}}}),
              (Json{{"error",
                     "invalid args `options` for command `plugin:webview|create_webview_window`: "
                     "only pages of the application can be opened: https://example.com/"}}));
    // A label in use is refused even when no url is given.
    EXPECT_EQ(call("main", "plugin:window|create", {{"options", {{"label", "second"}}}}),
              (Json{{"error", "a window labelled second already exists"}}));
    // Neither refused call may leave a window behind: "tab-2" is absent and "second" appears once.
    EXPECT_EQ(driver_.app().window_labels(), (std::vector<std::string>{"main", "second", "tab-1"}));
}

TEST_F(GuiWindowCommands, GroupsWithoutMeaningHerePassTheAccessCheckThenAnswerOneText) {
    driver_.open("other");
    for (const char* command : {"plugin:menu|new", "plugin:tray|set_tooltip",
                                "plugin:image|from_bytes", "plugin:window|activity_name"}) {
        // The same command gives "main" this text and "other" the refusal below, which shows that
        // the access check comes first. Otherwise "other" would also read "not supported".
        EXPECT_EQ(call("main", command),
                  (Json{{"error", std::string(command) + " is not supported by this program"}}));
        EXPECT_EQ(call("other", command),
                  (Json{{"error", "Command " + std::string(command) + " not allowed by ACL"}}));
    }
    // A command outside the unsupported groups that has no handler gets a different text, even
    // from a window that passes the check.
    EXPECT_EQ(call("main", "plugin:window|set_decorations", {{"value", false}}),
              (Json{{"error", "Command plugin:window|set_decorations not found"}}));
    EXPECT_EQ(call("other", "plugin:window|title"),
              (Json{{"error", "Command plugin:window|title not allowed by ACL"}}));
}

} // namespace
} // namespace vexil::testing
