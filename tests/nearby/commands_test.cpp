// The three nearby commands through the command table, as the page calls them.
#include "nearby/commands.hpp"
#include "nearby/peer_table.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

namespace vexil::nearby {
namespace {

using vexil::testing::error_of;
using vexil::testing::json_of;

// The table of peers belongs to the process, not to the harness, so it is cleared before and after
// each test. A peer left by one test would otherwise show up in the next one's list.
class NearbyCommands : public ::testing::Test {
protected:
    NearbyCommands() {
        register_nearby_commands(harness_.table());
        nearby_peers_clear();
    }
    ~NearbyCommands() override { nearby_peers_clear(); }
    vexil::testing::CommandHarness harness_;
};

// Starting and stopping wait for the daemon's threads: off the thread that delivers calls, in
// the calling window's order. The list is read from memory at once.
TEST_F(NearbyCommands, StartAndStopRunOnTheWindowsLaneAndTheListAtOnce) {
    EXPECT_EQ(harness_.table().runs("nearby_start"), Runs::window_lane);
    EXPECT_EQ(harness_.table().runs("nearby_stop"), Runs::window_lane);
    EXPECT_EQ(harness_.table().runs("nearby_list"), Runs::here);
}

TEST_F(NearbyCommands, ListIsEmptyUntilAPeerIsStoredAndWritesMembersInOrder) {
    EXPECT_EQ(json_of(harness_.call("nearby_list")), Json::array());
    // The number ties open, store and close to the same discovery.
    const std::uint64_t discovery = next_discovery_number();
    nearby_peers_open(discovery);
    nearby_peers_store(discovery, "x._thevexil._tcp.local.",
                       {"Desk", "vexil", "1.0.7", "h1", "k1", true, 1700000000123});
    // Closing ends the discovery but keeps what it found: the list below still shows the peer. It
    // is nearby_stop that empties the table.
    nearby_peers_close(discovery);
    // Compared as text, so that the order of the members counts.
    EXPECT_EQ(
        dump_json(json_of(harness_.call("nearby_list"))),
        R"([{"name":"Desk","app":"vexil","version":"1.0.7","home":"h1","key":"k1","alive":true,"seen":1700000000123}])");
    EXPECT_EQ(json_of(harness_.call("nearby_stop")), Json(nullptr));
    EXPECT_EQ(json_of(harness_.call("nearby_list")), Json::array());
    // The list answers an empty array for a missing table too, so this looks at the table itself.
    EXPECT_FALSE(nearby_peers_lock().table().has_value());
}

TEST_F(NearbyCommands, StartReadsNameHomeKeyInOrder) {
    // A missing argument is an error that names it, unlike a malformed identifier, which is
    // answered with false.
    EXPECT_EQ(error_of(harness_.call("nearby_start", {{"home", "h"}, {"key", "k"}})),
              "invalid args `name` for command `nearby_start`: command nearby_start missing "
              "required key name");
    EXPECT_EQ(error_of(harness_.call("nearby_start", {{"name", "n"}, {"key", "k"}})),
              "invalid args `home` for command `nearby_start`: command nearby_start missing "
              "required key home");
    // Here the key is present but is a number. Only the start of the message is fixed.
    EXPECT_NE(error_of(harness_.call("nearby_start", {{"name", "n"}, {"home", "h"}, {"key", 5}}))
                  .find("invalid args `key` for command `nearby_start`"),
              std::string::npos);
}

// Refused before any network is touched, so this runs anywhere.
TEST_F(NearbyCommands, StartWithBadIdentifiersAnswersFalse) {
    // One byte above the 64 that an identifier may have.
    const std::string long_key(65, 'k');
    // Each pair has one bad member and one good one, so home and key are both shown to be checked.
    for (const auto& [home, key] : std::vector<std::pair<std::string, std::string>>{
             {"", "k"}, {"a b", "k"}, {"h", long_key}, {"h", ""}, {"h\xc3\xa9", "k"}})
        EXPECT_EQ(
            json_of(harness_.call("nearby_start", {{"name", "n"}, {"home", home}, {"key", key}})),
            Json(false))
            << home << " / " << key;
}

} // namespace
} // namespace vexil::nearby
