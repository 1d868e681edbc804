// The rtc_ commands' answers and refusals through the command table, on webrtcbin.
#include <gtest/gtest.h>

#include "base/invocation.hpp"
#include "rtc/bridge_driver.hpp"

namespace vexil::testing {
namespace {

// The extra brace level makes iceServers an array of one object, whose urls is in turn an array of
// one string. The entry names a turn: URL with neither a username nor a credential, which is what
// gets it refused.
const Json kBadTurn = {{"iceServers", {{{"urls", {"turn:relay.example"}}}}}};

// The numbers run 1 for a connection, 2 for its channel, 3 for the next connection and, past a
// refused create, 4. Every expected id depends on the calls before it, so a create added in
// between shifts the rest.
TEST(BridgeCommands, ConnectionsAndLocalChannelsShareOneSequence) {
    BridgeDriver bridge;
    Peer first{bridge, bridge.create(1), 1};
    EXPECT_EQ(first.id, 1u);
    // The command answers with the bare channel id, not an object.
    EXPECT_EQ(first.ok("rtc_create_data_channel", {{"label", "a"}, {"ordered", true}}), 2);
    // The argument is not the id: create(2) gives 3 here because the channel took 2.
    EXPECT_EQ(bridge.create(2), 3u);
    // A channel id is no connection id.
    EXPECT_EQ(error_of(bridge.call("rtc_create_offer", {{"id", 2}, {"iceRestart", false}})),
              "closed");
    // A refused configuration draws no id.
    EXPECT_EQ(
        error_of(bridge.call("rtc_create", {{"config", kBadTurn}, {"events", "__CHANNEL__:3"}})),
        "turn server credentials required");
    // Had the refused create above drawn a number, this would be 5.
    EXPECT_EQ(bridge.create(3), 4u);
}

// The limit counts open connections, not the ids handed out: closing one makes room, yet its id
// does not come back.
TEST(BridgeCommands, SixteenConnectionsAtMost) {
    BridgeDriver bridge;
    // No channels are made on this bridge, so the ids are exactly 1 to 16.
    for (std::uint32_t i = 1; i <= 16; ++i)
        EXPECT_EQ(bridge.create(i), i);
    EXPECT_EQ(error_of(bridge.call("rtc_create",
                                   {{"config", Json::object()}, {"events", "__CHANNEL__:1"}})),
              "too many connections");
    // Any of the sixteen would do. Taking one from the middle also shows that the freed number 5
    // is not given out again.
    EXPECT_TRUE(bridge.ok("rtc_close", {{"id", 5}}).is_null());
    // 17 rather than 5 shows that ids are not reused, and rather than 18 that the create refused
    // at the limit drew none.
    EXPECT_EQ(bridge.create(17), 17u);
}

// One refused command: its arguments as JSON text, parsed when the test runs, and the whole error
// text expected, compared for equality.
struct Refusal {
    const char* name;
    const char* command;
    const char* args; // the connection's id is added as "id" unless the args hold one
    const char* text;
};

class BridgeRefuses : public ::testing::TestWithParam<Refusal> {};

// Each case gets a bridge of its own with one connection, id 1, and no data channel. The threshold
// cases that name channel 2 therefore show that arguments are checked before the channel is looked
// up: otherwise they would answer "closed".
TEST_P(BridgeRefuses, WithItsText) {
    BridgeDriver bridge;
    Peer peer{bridge, bridge.create(1), 1};
    Json args = Json::parse(GetParam().args);
    // A case that brings its own id keeps it. UnknownIdBeforeType relies on this: with 99 it gets
    // "closed", although its description type is bad as well.
    if (!args.contains("id")) args["id"] = peer.id;
    EXPECT_EQ(error_of(bridge.call(GetParam().command, args)), GetParam().text);
    // The connection stays usable after every refusal.
    EXPECT_EQ(peer.ok("rtc_create_offer", {{"iceRestart", false}})["type"], "offer");
}

// Each name becomes part of a test's name, so it must be unique and made of letters and digits.
// The texts also fix how strict parsing is: type names are case-sensitive, and 1.0 is refused
// where an integer is expected although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeRefuses,
    ::testing::Values(
        Refusal{"AnswerWithoutRemote", "rtc_create_answer", "{}", "remote description is not set"},
        Refusal{"CandidateWithoutRemote", "rtc_add_ice_candidate",
                R"({"candidate": {"candidate": "candidate:1 1 udp 1 10.0.0.1 9 typ host"}})",
                "remote description is not set"},
        Refusal{"TypeCase", "rtc_set_description",
                R"({"remote": true, "description": {"type": "Offer", "sdp": ""}})",
                "unknown description type Offer"},
        Refusal{"TypeUnspecified", "rtc_set_description",
                R"({"remote": false, "description": ["Unspecified"]})",
                "unknown description type Unspecified"},
        Refusal{"EmptySdp", "rtc_set_description",
                R"({"remote": true, "description": {"type": "offer", "sdp": ""}})",
                "SDP parse error: empty description"},
        Refusal{"GarbageSdp", "rtc_set_description",
                R"({"remote": true, "description": {"type": "answer", "sdp": "hello"}})",
                "SDP parse error: line 1: expected <type>=<value>"},
        Refusal{"UnknownIdBeforeType", "rtc_set_description",
                R"({"id": 99, "remote": true, "description": {"type": "bogus"}})", "closed"},
        Refusal{"UnknownChannel", "rtc_send", R"({"channel": 999, "data": "x"})", "closed"},
        Refusal{"UnknownChannelThreshold", "rtc_set_low_threshold",
                R"({"channel": 999, "threshold": 5})", "closed"},
        Refusal{"TurnWithoutUser", "rtc_set_configuration", R"({"config": {"iceServers":
                [{"urls": ["turn:relay.example"]}]}})",
                "turn server credentials required"},
        Refusal{"BadStunUrl", "rtc_set_configuration",
                R"({"config": {"iceServers": [{"urls": ["stun:"]}]}})", "invalid hostname"},
        Refusal{"NoIceRestart", "rtc_create_offer", "{}",
                "invalid args `iceRestart` for command `rtc_create_offer`: command "
                "rtc_create_offer missing required key iceRestart"},
        Refusal{"FractionalThreshold", "rtc_set_low_threshold",
                R"({"channel": 2, "threshold": 1.5})",
                "invalid args `threshold` for command `rtc_set_low_threshold`: invalid type: "
                "floating point `1.5`, expected u64"},
        Refusal{"NegativeThreshold", "rtc_set_low_threshold", R"({"channel": 2, "threshold": -1})",
                "invalid args `threshold` for command `rtc_set_low_threshold`: invalid value: "
                "integer `-1`, expected u64"},
        Refusal{"IndexFraction", "rtc_add_ice_candidate",
                R"({"candidate": {"candidate": "", "sdpMLineIndex": 1.0}})",
                "invalid args `candidate` for command `rtc_add_ice_candidate`: invalid type: "
                "floating point `1.0`, expected u16"},
        Refusal{
            "DescriptionSdpOnly", "rtc_set_description",
            R"({"remote": true, "description": {"sdp": "v=0"}})",
            "invalid args `description` for command `rtc_set_description`: missing field `type`"},
        Refusal{
            "ConfigNull", "rtc_create", R"({"config": null, "events": "__CHANNEL__:2"})",
            "invalid args `config` for command `rtc_create`: invalid type: null, expected struct "
            "Config"},
        Refusal{"EventsNotChannel", "rtc_create", R"({"config": {}, "events": "nope"})",
                "invalid args `events` for command `rtc_create`: invalid channel value `nope`, "
                "expected a string in the `__CHANNEL__:ID` format"}),
    [](const auto& info) { return info.param.name; });

// One offer and answer exchange between two bridges, with refused calls put in at each stage. The
// steps depend on each other: every refusal must leave the state such that the next valid call
// still succeeds.
TEST(BridgeCommands, DescriptionsAndCandidatesFollowTheSignallingState) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    // Without a channel or media the offer would have no section to negotiate, and the candidates
    // below would have nothing to belong to.
    a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    Json first = a.ok("rtc_create_offer", {{"iceRestart", false}});
    Json second = a.ok("rtc_create_offer", {{"iceRestart", false}});
    // Only the last offer made may be applied, and only unchanged.
    Json edited = second;
    // The added line is a well-formed attribute, so the refusal comes from the comparison with the
    // offer made and not from the SDP parser.
    edited["sdp"] = second["sdp"].get<std::string>() + "a=x-edited:1\r\n";
    EXPECT_EQ(error_of(a.call("rtc_set_description", {{"remote", false}, {"description", edited}})),
              "new sdp does not match previous offer");
    // The two offers may come out identical. The first would then be accepted and change the
    // signalling state, so the check runs only when they differ.
    if (first != second) {
        EXPECT_EQ(
            error_of(a.call("rtc_set_description", {{"remote", false}, {"description", first}})),
            "new sdp does not match previous offer");
    }
    a.ok("rtc_set_description", {{"remote", false}, {"description", second}});
    // This has to come before the candidates, which are refused while there is no remote
    // description.
    b.ok("rtc_set_description", {{"remote", true}, {"description", second}});

    // Candidates: the end of candidates in both spellings, a bad one refused, a good one taken.
    for (const char* end : {"", "candidate:"})
        EXPECT_TRUE(b.ok("rtc_add_ice_candidate", {{"candidate", {{"candidate", end}}}}).is_null());
    // The fields are foundation 1, component 1, transport udp and then the priority, where x is
    // not a number.
    EXPECT_EQ(error_of(b.call(
                  "rtc_add_ice_candidate",
                  {{"candidate", {{"candidate", "candidate:1 1 udp x 10.0.0.1 9 typ host"}}}})),
              "invalid candidate: bad priority");
    EXPECT_EQ(error_of(b.call("rtc_add_ice_candidate", {{"candidate", {{"candidate", "hello"}}}})),
              "invalid candidate: too few fields");
    // The candidate goes into the remote description as one line: a line break in it would add
    // lines of the page's choosing.
    EXPECT_EQ(error_of(b.call("rtc_add_ice_candidate",
                              {{"candidate",
                                {{"candidate", "candidate:1 1 UDP 2015363327 10.213.0.9 4000 typ "
                                               "host generation 0\r\na=x-injected:1"}}}})),
              "invalid candidate: bad extension value");
    // The second candidate lacks the "candidate:" prefix and is still taken, and a null sdpMid is
    // accepted.
    for (const char* good : {"candidate:1 1 UDP 2015363327 10.213.0.9 4000 typ host",
                             "2 1 UDP 2015363327 10.213.0.9 4001 typ host"})
        EXPECT_TRUE(b.ok("rtc_add_ice_candidate",
                         {{"candidate", {{"candidate", good}, {"sdpMid", nullptr}}}})
                        .is_null());

    Json answer = b.ok("rtc_create_answer", Json::object());
    // Applying the answer locally ends the exchange for b, which is what makes its next
    // rtc_create_answer fail.
    b.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    Json edited_answer = answer;
    edited_answer["sdp"] = answer["sdp"].get<std::string>() + "a=x-edited:1\r\n";
    a.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
    EXPECT_EQ(error_of(b.call("rtc_create_answer", Json::object())),
              "operation can not be run in current signaling state");
    // This side has a remote description too, the answer, so the refusal is about the state and
    // not the "remote description is not set" of a new connection.
    EXPECT_EQ(error_of(a.call("rtc_create_answer", Json::object())),
              "operation can not be run in current signaling state");
    ASSERT_TRUE(connect(a, b));
}

// Closing again is harmless and answers null, whereas commands that need the connection answer
// "closed".
TEST(BridgeCommands, AClosedConnectionAnswersClosedAndClosesOnce) {
    BridgeDriver bridge;
    Peer peer{bridge, bridge.create(1), 1};
    // This channel gets id 2, after the connection's 1. The channel commands below use that
    // number, so they name a channel that did exist.
    peer.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    EXPECT_TRUE(peer.ok("rtc_close", Json::object()).is_null());
    EXPECT_TRUE(peer.ok("rtc_close", Json::object()).is_null());
    EXPECT_TRUE(peer.ok("rtc_close_channel", {{"channel", 2}}).is_null());
    // The arguments have to be complete and of the right types: leaving out iceRestart, for
    // example, would give an argument error in place of "closed".
    const std::pair<const char*, Json> commands[] = {
        {"rtc_create_offer", {{"iceRestart", true}}},
        {"rtc_create_answer", Json::object()},
        {"rtc_set_description", {{"remote", true}, {"description", {"rollback"}}}},
        {"rtc_add_ice_candidate", {{"candidate", {{"candidate", ""}}}}},
        {"rtc_set_configuration", {{"config", Json::object()}}},
        {"rtc_create_data_channel", {{"label", "y"}, {"ordered", false}}},
        {"rtc_send", {{"channel", 2}, {"data", "x"}}},
        {"rtc_set_low_threshold", {{"channel", 2}, {"threshold", 0}}},
        {"rtc_get_stats", Json::object()},
    };
    // The name is printed on failure, since all the commands share this one check.
    for (const auto& [name, args] : commands)
        EXPECT_EQ(error_of(peer.call(name, args)), "closed") << name;
}

} // namespace
} // namespace vexil::testing
