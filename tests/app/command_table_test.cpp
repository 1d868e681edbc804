// Which of the application's 72 commands the assembled table holds, each in its place, and that
// the README's list of commands not built yet names exactly the ones still missing.
#include "app/assembly.hpp"
#include "app/identity.hpp"
#include "support/command_harness.hpp"
#include "support/file_content.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace vexil::app {
namespace {

// One expected command: the name it is registered under, and the place the table must report for
// it.
struct Row {
    const char* name;
    Runs runs;
};

// The application's commands and where the work of each runs: nothing that can wait on the disk
// or the network runs on the thread that delivers calls (the window thread in the program).
const std::vector<Row>& all_commands() {
    // Static, so the returned reference stays valid and repeated calls give the same vector. The
    // search below depends on that, since it takes begin() and end() from separate calls.
    static const std::vector<Row> kRows = {
        {"stat", Runs::window_lane},
        {"read_dir", Runs::window_lane},
        {"path_info", Runs::window_lane},
        {"sibling_files", Runs::window_lane},
        {"trash_path", Runs::window_lane},
        {"home_dir", Runs::here},
        {"known_dirs", Runs::window_lane},
        {"allow_path", Runs::window_lane},
        {"write_file_bytes", Runs::window_lane},
        {"watch_path", Runs::window_lane},
        {"watch_file", Runs::window_lane},
        {"unwatch_path", Runs::window_lane},
        {"search_in_dir", Runs::window_lane},
        {"cancel_search", Runs::window_lane},
        {"reveal_in_file_manager", Runs::window_lane},
        {"startup_files", Runs::window_lane},
        {"take_open_links", Runs::here},
        {"open_new_window", Runs::main},
        {"close_window_quietly", Runs::main},
        {"desktop_confirm_quit", Runs::here},
        {"desktop_cancel_quit", Runs::here},
        {"set_app_icon", Runs::main},
        {"push_token", Runs::here},
        {"lesson_live", Runs::here},
        {"rtc_webcodecs_turned_on", Runs::here},
        {"board_storage_commit", Runs::pool},
        {"board_storage_stage", Runs::pool},
        {"board_storage_list", Runs::pool},
        {"board_storage_delete", Runs::pool},
        {"board_storage_clear_deleted", Runs::pool},
        {"board_storage_discard", Runs::pool},
        {"board_storage_read_asset", Runs::pool},
        {"board_storage_read_envelope", Runs::pool},
        {"board_storage_load_candidates", Runs::pool},
        {"rtc_create", Runs::pool},
        {"rtc_set_configuration", Runs::pool},
        {"rtc_create_offer", Runs::pool},
        {"rtc_create_answer", Runs::pool},
        {"rtc_set_description", Runs::pool},
        {"rtc_add_ice_candidate", Runs::pool},
        {"rtc_create_data_channel", Runs::pool},
        {"rtc_send", Runs::worker},
        {"rtc_set_low_threshold", Runs::worker},
        {"rtc_close_channel", Runs::worker},
        {"rtc_close", Runs::pool},
        {"rtc_get_stats", Runs::pool},
        {"rtc_add_transceiver", Runs::pool},
        {"rtc_media_channel", Runs::worker},
        {"rtc_write_sample", Runs::pool},
        {"rtc_request_keyframe", Runs::pool},
        {"peer_relay_start", Runs::worker},
        {"peer_relay_stop", Runs::worker},
        {"peer_relay_status", Runs::worker},
        {"peer_relay_secret", Runs::worker},
        {"nearby_start", Runs::window_lane},
        {"nearby_stop", Runs::window_lane},
        {"nearby_list", Runs::here},
        {"desktop_host_start", Runs::lane},
        {"desktop_host_stop", Runs::lane},
        {"desktop_host_status", Runs::here},
        {"desktop_host_request", Runs::worker},
        {"host_addon_status", Runs::window_lane},
        {"host_addon_install", Runs::lane},
        {"update_check", Runs::lane},
        {"update_install", Runs::lane},
        {"app_storage_usage", Runs::window_lane},
        {"app_storage_reset", Runs::window_lane},
        {"app_cache_clear", Runs::here},
        {"app_files_clear", Runs::here},
        {"app_uninstall_kind", Runs::window_lane},
        {"app_uninstall", Runs::window_lane},
        {"module_install_choice", Runs::window_lane},
    };
    return kRows;
}

// Builds a fresh table for each test. No managed state is registered with it, which is enough as
// long as the tests read only names and places and call no command.
CommandTable assembled() {
    CommandTable table;
    register_commands(table);
    return table;
}

TEST(CommandTable, RegistersThe72CommandsOfTheListAndNoOther) {
    // The size is checked on the list as registered, before it goes into a set. A set folds
    // repeats together, so a name listed twice would leave the set comparison below equal and show
    // only as a count of 73.
    const std::vector<std::string> registered = assembled().names();
    EXPECT_EQ(registered.size(), 72u);
    std::set<std::string> rows;
    for (const Row& row : all_commands())
        rows.insert(row.name);
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()), rows);
}

// Starts from the registered names and looks each one up in the expected rows, so a failure names
// the command that is unknown or runs in the wrong place.
TEST(CommandTable, EveryRegisteredNameIsACommandThatRunsInItsPlace) {
    const CommandTable table = assembled();
    for (const std::string& name : table.names()) {
        auto it = std::find_if(all_commands().begin(), all_commands().end(),
                               [&](const Row& row) { return name == row.name; });
        // Has to be an ASSERT: the next line dereferences the iterator, which must not be end().
        ASSERT_NE(it, all_commands().end()) << name << " is no application command";
        EXPECT_EQ(table.runs(name), it->runs) << name;
    }
}

// The commands named in backticks in the README's section "Not built yet".
std::set<std::string> listed_as_not_built() {
    // VEXIL_README is the path of the README, supplied to the test as a macro. When the heading is
    // absent the result is an empty set, which the test below accepts only while every row is
    // registered.
    const std::string readme = testing::read_file(VEXIL_README);
    const std::size_t start = readme.find("## Not built yet");
    if (start == std::string::npos) return {};
    // The search begins one past the heading's start and wants a newline, two hashes and a space.
    // A "### " subheading therefore stays inside the section, and a section with no heading after
    // it runs to the end of the text.
    const std::size_t end = readme.find("\n## ", start + 1);
    const std::string section =
        readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::set<std::string> out;
    // Only a backticked word made wholly of lower-case letters and underscores matches: `rtc_send`
    // is taken, `README.md` is not. The names in the rows all have that form; one with a digit in
    // it would need a wider pattern here.
    const std::regex name("`([a-z_]+)`");
    // The iterator refers to the section text and the regex without copying them, so both are
    // named variables that outlive the loop. Group 1 is the name without its backticks.
    for (auto it = std::sregex_iterator(section.begin(), section.end(), name);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

// Takes each expected row and demands that it is in exactly one of two places, the table or the
// README's section. Registering a command therefore means removing its name from the section in
// the same change.
TEST(CommandTable, ReadmeListsExactlyTheCommandsNotRegistered) {
    const CommandTable table = assembled();
    const std::set<std::string> listed = listed_as_not_built();
    for (const Row& row : all_commands()) {
        if (table.contains(row.name)) {
            EXPECT_FALSE(listed.count(row.name)) << row.name << " is built";
        } else {
            EXPECT_TRUE(listed.count(row.name)) << row.name << " is missing from the README's list";
        }
    }
}

// The managed state registered for the update commands: without the window layer's updater
// plugin, updates are unsupported, and nothing is pending.
TEST(AssembledState, ServesTheUpdateCommands) {
    // The update commands are really called here, so the managed state is registered along with
    // the commands before the first call.
    testing::CommandHarness harness;
    register_state(harness.app().state());
    register_commands(harness.table());
    // The whole object is compared, so an added or missing key fails as well as a wrong value. The
    // parentheses around Json{...} keep its commas from splitting the macro's arguments.
    EXPECT_EQ(testing::json_of(harness.call("update_check")), (Json{{"unsupported", true},
                                                                    {"current", kVersion},
                                                                    {"available", nullptr},
                                                                    {"notes", nullptr},
                                                                    {"stable", nullptr}}));
    // The check above reported nothing available, so there is no pending update to install and the
    // call must answer with this exact error.
    EXPECT_EQ(testing::error_of(harness.call("update_install")),
              "No update to install; check again");
}

} // namespace
} // namespace vexil::app
