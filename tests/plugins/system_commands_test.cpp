/*
 * Parses locale and release text through plain helpers, then registers the OS and process commands
 * in a harness's table and calls them by name, comparing the JSON answer or the error text. The
 * process test also runs the app's main queue until an exit code is set, and compares that code
 * with the one the run event handler saw.
 */
#include "plugins/system_commands.hpp"

#include "plugin_home.hpp"

#include <gtest/gtest.h>

namespace vexil::plugins {
namespace {

using namespace vexil::testing;

// The first argument that is neither null nor empty decides, and its encoding and modifier are cut
// off. C and POSIX give no tag and end the search: after "C.UTF-8" the "en_US" behind it is not
// used.
TEST(Locale, TagFromTheEnvironment) {
    EXPECT_EQ(locale_tag("de_DE.UTF-8@euro", "fr_FR", "en_US"), "de-DE");
    EXPECT_EQ(locale_tag("", "fr_FR.UTF-8", "en_US"), "fr-FR");
    EXPECT_EQ(locale_tag(nullptr, nullptr, "pt_BR"), "pt-BR");
    EXPECT_EQ(locale_tag("C.UTF-8", nullptr, "en_US"), std::nullopt);
    EXPECT_EQ(locale_tag(nullptr, "POSIX", nullptr), std::nullopt);
    EXPECT_EQ(locale_tag(nullptr, nullptr, nullptr), std::nullopt);
}

// Quotes and the final newline are optional. Text without a VERSION_ID line gives "unknown", not
// an error.
TEST(OsRelease, VersionId) {
    EXPECT_EQ(os_release_version("NAME=\"Debian\"\nVERSION_ID=\"12\"\n"), "12");
    EXPECT_EQ(os_release_version("VERSION_ID=22.04"), "22.04");
    EXPECT_EQ(os_release_version("ID=arch\n"), "unknown");
}

TEST(OsCommands, FixedAnswers) {
    CommandHarness harness;
    add_os_commands(harness.table());
    EXPECT_EQ(json_of(harness.call("plugin:os|platform")), "linux");
    EXPECT_EQ(json_of(harness.call("plugin:os|family")), "unix");
    EXPECT_EQ(json_of(harness.call("plugin:os|exe_extension")), "");
    EXPECT_TRUE(json_of(harness.call("plugin:os|version")).is_string());
    EXPECT_FALSE(harness.table().contains("plugin:os|hostname"));
}

// Exit and restart are exit requests that go through the run events like every other.
TEST(ProcessCommands, ExitAndRestartGoThroughTheRunEvents) {
    for (const auto& [command, args, code] :
         {std::tuple{"plugin:process|exit", Json{{"code", 3}}, 3},
          std::tuple{"plugin:process|restart", Json::object(), kRestartExitCode}}) {
        // Each case has a harness of its own, so the exit code waited for below is this case's.
        CommandHarness harness;
        add_process_commands(harness.table());
        std::vector<int> seen;
        harness.app().set_run_event_handler([&](AppHandle&, RunEvent& e) {
            if (e.kind == RunEvent::Kind::exit_requested && e.code) seen.push_back(*e.code);
        });
        EXPECT_TRUE(answered_null(harness.call(command, args)));
        harness.app().run_main_queue([&] { return harness.app().exit_code().has_value(); });
        EXPECT_EQ(seen, std::vector<int>{code}) << command;
        EXPECT_EQ(harness.app().exit_code(), code) << command;
    }
    CommandHarness harness;
    add_process_commands(harness.table());
    // 1.5 is a JSON number but no i32: it is refused, not rounded.
    EXPECT_EQ(error_of(harness.call("plugin:process|exit", {{"code", 1.5}})),
              "invalid args `code` for command `plugin:process|exit`: expected i32");
}

} // namespace
} // namespace vexil::plugins
