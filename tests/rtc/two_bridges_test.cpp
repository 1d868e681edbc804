// Two bridges in one process negotiating over the test's private network.
#include <gtest/gtest.h>

#include "rtc/bridge_driver.hpp"

namespace vexil::testing {
namespace {

bool has_line(const std::string& sdp, const std::string& line) {
    return sdp.find(line + "\r\n") != std::string::npos;
}

TEST(TwoBridges, NegotiateAndExchangeMessagesOnChannelsFromEachSide) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    EXPECT_EQ(a.id, 1u);
    const auto a_channel = a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
    EXPECT_EQ(a_channel, 2);
    // Not open before the connection exists.
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", 2}, {"data", "early"}})),
              "DataChannel is not opened");

    Json offer = a.ok("rtc_create_offer", {{"iceRestart", false}});
    EXPECT_EQ(offer["type"], "offer");
    Json local = a.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    EXPECT_EQ(local["signaling"], "have-local-offer");
    // The stack writes the candidates gathered so far into the applied offer.
    EXPECT_EQ(local["local"]["type"], "offer");
    EXPECT_EQ(local["local"]["sdp"].get<std::string>().rfind(offer["sdp"].get<std::string>(), 0), 0u);
    EXPECT_TRUE(local["remote"].is_null());
    EXPECT_EQ(local["transceivers"], Json::array());
    EXPECT_NE(local["gathering"], "new");

    Json remote = b.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    EXPECT_EQ(remote["signaling"], "have-remote-offer");
    EXPECT_TRUE(remote["local"].is_null());
    EXPECT_EQ(remote["gathering"], "new");

    Json answer = b.ok("rtc_create_answer", Json::object());
    const std::string sdp = answer["sdp"];
    EXPECT_TRUE(has_line(sdp, "a=setup:passive")) << sdp;
    EXPECT_FALSE(has_line(sdp, "a=setup:active")) << sdp;
    b.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    Json done = a.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
    EXPECT_EQ(done["signaling"], "stable");
    ASSERT_TRUE(connect(a, b));

    // The remote side numbers the channel from 2^30 and hears of it before it opens.
    auto announced = b.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(announced);
    EXPECT_EQ(dump_json(*announced),
              R"({"channel":1073741824,"kind":"datachannel","label":"chat","ordered":true})");
    ASSERT_TRUE(b.wait_event([](const Json& e) { return e == Json::parse(R"({"channel":1073741824,"kind":"open"})"); }));
    ASSERT_TRUE(a.wait_event([](const Json& e) { return e == Json::parse(R"({"channel":2,"kind":"open"})"); }));

    EXPECT_EQ(a.ok("rtc_send", {{"channel", 2}, {"data", "héllo"}}).is_number_unsigned(), true);
    auto got = b.wait_event(kind_is("message"));
    ASSERT_TRUE(got);
    EXPECT_EQ(dump_json(*got), R"({"channel":1073741824,"data":"héllo","kind":"message"})");
    b.ok("rtc_send", {{"channel", 1073741824u}, {"data", "back"}});
    auto back = a.wait_event(kind_is("message"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["data"], "back");

    // A channel from the answering side.
    const auto b_channel = b.ok("rtc_create_data_channel", {{"label", "files"}, {"ordered", false}});
    EXPECT_EQ(b_channel, 2);
    auto theirs = a.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(theirs);
    EXPECT_EQ((*theirs)["channel"], 1073741824u);
    EXPECT_EQ((*theirs)["ordered"], false);
    ASSERT_TRUE(b.wait_event([](const Json& e) { return e == Json::parse(R"({"channel":2,"kind":"open"})"); }));
    b.ok("rtc_send", {{"channel", 2}, {"data", "over unordered"}});
    ASSERT_TRUE(a.wait_event([](const Json& e) {
        return e.value("kind", "") == "message" && e["channel"] == 1073741824u;
    }));

    // The buffered amount falls below the threshold once a large message has left.
    a.ok("rtc_set_low_threshold", {{"channel", 2}, {"threshold", 1024}});
    for (int i = 0; i < 4; ++i) a.ok("rtc_send", {{"channel", 2}, {"data", std::string(60000, 'x')}});
    auto low = a.wait_event(kind_is("bufferedlow"));
    ASSERT_TRUE(low);
    EXPECT_EQ((*low)["channel"], 2);
    EXPECT_LE((*low)["amount"].get<std::uint64_t>(), 1024u);

    // Closing a channel on one side closes it on the other.
    a.ok("rtc_close_channel", {{"channel", 2}});
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", 2}, {"data", "x"}})), "closed");
    ASSERT_TRUE(b.wait_event([](const Json& e) {
        return e.value("kind", "") == "close" && e["channel"] == 1073741824u;
    }));

    EXPECT_TRUE(a.ok("rtc_close", Json::object()).is_null());
    EXPECT_TRUE(b.ok("rtc_close", Json::object()).is_null());
    EXPECT_EQ(error_of(a.call("rtc_get_stats", Json::object())), "closed");
}

} // namespace
} // namespace vexil::testing
