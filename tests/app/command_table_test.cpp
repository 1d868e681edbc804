// Which of the application's 72 commands the assembled table holds, each in its mode, and that
// the README's list of commands not built yet names exactly the ones still missing.
#include "app/assembly.hpp"
#include "app/identity.hpp"
#include "support/command_harness.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace vexil::app {
namespace {

struct Row {
    const char* name;
    Mode mode;
};

// The application's commands and how each runs.
const std::vector<Row>& all_commands() {
    static const std::vector<Row> kRows = {
        {"stat", Mode::sync},
        {"read_dir", Mode::sync},
        {"path_info", Mode::sync},
        {"sibling_files", Mode::sync},
        {"trash_path", Mode::sync},
        {"home_dir", Mode::sync},
        {"known_dirs", Mode::sync},
        {"allow_path", Mode::sync},
        {"write_file_bytes", Mode::sync},
        {"watch_path", Mode::sync},
        {"watch_file", Mode::sync},
        {"unwatch_path", Mode::sync},
        {"search_in_dir", Mode::sync},
        {"cancel_search", Mode::sync},
        {"reveal_in_file_manager", Mode::sync},
        {"startup_files", Mode::sync},
        {"take_open_links", Mode::sync},
        {"open_new_window", Mode::sync},
        {"close_window_quietly", Mode::sync},
        {"desktop_confirm_quit", Mode::sync},
        {"desktop_cancel_quit", Mode::sync},
        {"set_app_icon", Mode::sync},
        {"push_token", Mode::sync},
        {"lesson_live", Mode::sync},
        {"rtc_webcodecs_turned_on", Mode::sync},
        {"board_storage_commit", Mode::task},
        {"board_storage_stage", Mode::task},
        {"board_storage_list", Mode::task},
        {"board_storage_delete", Mode::task},
        {"board_storage_clear_deleted", Mode::task},
        {"board_storage_discard", Mode::task},
        {"board_storage_read_asset", Mode::task},
        {"board_storage_read_envelope", Mode::task},
        {"board_storage_load_candidates", Mode::task},
        {"rtc_create", Mode::task},
        {"rtc_set_configuration", Mode::task},
        {"rtc_create_offer", Mode::task},
        {"rtc_create_answer", Mode::task},
        {"rtc_set_description", Mode::task},
        {"rtc_add_ice_candidate", Mode::task},
        {"rtc_create_data_channel", Mode::task},
        {"rtc_send", Mode::task},
        {"rtc_set_low_threshold", Mode::task},
        {"rtc_close_channel", Mode::task},
        {"rtc_close", Mode::task},
        {"rtc_get_stats", Mode::task},
        {"rtc_add_transceiver", Mode::task},
        {"rtc_media_channel", Mode::task},
        {"rtc_write_sample", Mode::task},
        {"rtc_request_keyframe", Mode::task},
        {"peer_relay_start", Mode::task},
        {"peer_relay_stop", Mode::task},
        {"peer_relay_status", Mode::task},
        {"peer_relay_secret", Mode::task},
        {"nearby_start", Mode::sync},
        {"nearby_stop", Mode::sync},
        {"nearby_list", Mode::sync},
        {"desktop_host_start", Mode::task},
        {"desktop_host_stop", Mode::task},
        {"desktop_host_status", Mode::sync},
        {"desktop_host_request", Mode::task},
        {"host_addon_status", Mode::sync},
        {"host_addon_install", Mode::task},
        {"update_check", Mode::task},
        {"update_install", Mode::task},
        {"app_storage_usage", Mode::sync},
        {"app_storage_reset", Mode::sync},
        {"app_cache_clear", Mode::sync},
        {"app_files_clear", Mode::sync},
        {"app_uninstall_kind", Mode::sync},
        {"app_uninstall", Mode::sync},
        {"module_install_choice", Mode::sync},
    };
    return kRows;
}

CommandTable assembled() {
    CommandTable table;
    register_commands(table);
    return table;
}

TEST(CommandTable, TheListItselfHas72NamesOf37SyncAnd35Task) {
    std::set<std::string> names;
    int sync = 0;
    for (const Row& row : all_commands()) {
        names.insert(row.name);
        sync += row.mode == Mode::sync;
    }
    EXPECT_EQ(names.size(), 72u);
    EXPECT_EQ(sync, 37);
}

TEST(CommandTable, EveryRegisteredNameIsACommandInItsMode) {
    const CommandTable table = assembled();
    for (const std::string& name : table.names()) {
        auto it = std::find_if(all_commands().begin(), all_commands().end(),
                               [&](const Row& row) { return name == row.name; });
        ASSERT_NE(it, all_commands().end()) << name << " is no application command";
        EXPECT_EQ(table.mode(name), it->mode) << name;
    }
}

// The commands named in backticks in the README's section "Not built yet".
std::set<std::string> listed_as_not_built() {
    std::ifstream in(VEXIL_README);
    std::stringstream text;
    text << in.rdbuf();
    const std::string readme = text.str();
    const std::size_t start = readme.find("## Not built yet");
    if (start == std::string::npos) return {};
    const std::size_t end = readme.find("\n## ", start + 1);
    const std::string section =
        readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::set<std::string> out;
    const std::regex name("`([a-z_]+)`");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), name);
         it != std::sregex_iterator(); ++it)
        out.insert((*it)[1]);
    return out;
}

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
    testing::CommandHarness harness;
    register_state(harness.app().state());
    register_commands(harness.table());
    EXPECT_EQ(testing::json_of(harness.call("update_check")), (Json{{"unsupported", true},
                                                                    {"current", kVersion},
                                                                    {"available", nullptr},
                                                                    {"notes", nullptr},
                                                                    {"stable", nullptr}}));
    EXPECT_EQ(testing::error_of(harness.call("update_install")),
              "No update to install; check again");
}

} // namespace
} // namespace vexil::app
