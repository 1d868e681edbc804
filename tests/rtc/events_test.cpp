/*
 * Checks the text that pages receive for events: one table pairs events built by the functions
 * under test with the JSON expected for them, and one loop compares the two. The rows also cover
 * absent candidates and descriptions, and message payloads that are not plain text.
 */
#include "rtc/events.hpp"

#include <gtest/gtest.h>

namespace vexil::rtc {
namespace {

TEST(Events, EveryKindIsWrittenWithItsKeysInAscendingOrder) {
    const Json local = {{"sdp", "v=0"}, {"type", "offer"}};
    // In a text message the byte 0xff is not valid UTF-8 and comes out as U+FFFD; in a binary one
    // it is the number 255. The length 3 keeps the leading zero byte in the payload.
    const std::pair<Json, const char*> cases[] = {
        {state_event("ice", "checking"), R"({"kind":"ice","state":"checking"})"},
        {candidate_event("candidate:1 1 UDP 9 10.0.0.1 5 typ host", local),
         R"({"candidate":{"candidate":"candidate:1 1 UDP 9 10.0.0.1 5 typ host","sdpMLineIndex":0,)"
         R"("sdpMid":"","usernameFragment":null},"kind":"icecandidate","local":{"sdp":"v=0","type":"offer"}})"},
        {candidate_event(std::nullopt, nullptr),
         R"({"candidate":null,"kind":"icecandidate","local":null})"},
        {gathering_event(GatheringState::complete, nullptr),
         R"({"kind":"gathering","local":null,"state":"complete"})"},
        {channel_event("open", 2), R"({"channel":2,"kind":"open"})"},
        {datachannel_event(1073741824u, "chat", false),
         R"({"channel":1073741824,"kind":"datachannel","label":"chat","ordered":false})"},
        {message_event(3,
                       std::string("a\xff"
                                   "b"),
                       true),
         R"({"channel":3,"data":"a\uFFFDb","kind":"message"})"},
        {message_event(3, std::string("\x00\x7f\xff", 3), false),
         R"({"binary":[0,127,255],"channel":3,"kind":"message"})"},
        {message_event(3, "", false), R"({"binary":[],"channel":3,"kind":"message"})"},
        {bufferedlow_event(4, 0), R"({"amount":0,"channel":4,"kind":"bufferedlow"})"},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(dump_json(event), Json::parse(text).dump()) << text;
}

} // namespace
} // namespace vexil::rtc
