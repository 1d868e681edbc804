/*
 * Checks how a description travels from JSON to a checked session and back to JSON. A JSON record
 * is read into a type and an SDP text, the type is resolved before the SDP is looked at, and the
 * SDP is checked line by line. Refusals are compared by their exact text, so a reworded message or
 * a shifted line number fails here. The last tests compare serialized JSON as text, which pins key
 * order as well as values.
 */
#include "rtc/description.hpp"

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace vexil::rtc {
namespace {

using testing::json_text;

const char* const kMinimal = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
                             "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                             "c=IN IP4 0.0.0.0\r\na=mid:0\r\n";

TEST(ReadDescription, ObjectAndArrayForms) {
    auto o = read_description(json_text(R"({"type": "offer", "sdp": "x", "extra": 1})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->type, "offer");
    EXPECT_EQ(o->sdp, "x");
    // The SDP may be left out: it then reads as empty and is not an error at this stage.
    auto one = read_description(json_text(R"(["offer"])"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->sdp, "");
    auto two = read_description(json_text(R"(["answer", "y"])"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->sdp, "y");
}

// Covers a missing or null type, arrays of zero or three elements, a non-string SDP, a bare number
// and a repeated key.
TEST(ReadDescription, RefusesMalformedRecords) {
    for (const char* bad :
         {R"({"sdp": "x"})", "[]", R"(["a", "b", "c"])", R"({"offer": null})", R"({"type": null})",
          R"({"type": "offer", "sdp": 1})", "3", R"({"type": "a", "type": "b"})"})
        EXPECT_FALSE(read_description(json_text(bad))) << bad;
}

TEST(ToSessionDescription, TypeIsCheckedBeforeTheSdp) {
    // Both the type and the SDP are bad here, so the message shows which is checked first. It also
    // shows that type names are case-sensitive.
    EXPECT_EQ(to_session_description({"Offer", ""}).error(), "unknown description type Offer");
    EXPECT_EQ(to_session_description({"Unspecified", kMinimal}).error(),
              "unknown description type Unspecified");
    EXPECT_EQ(to_session_description({"offer", ""}).error(), "SDP parse error: empty description");
    // A rollback carries no session: its text would fail the SDP check, yet it is accepted and
    // dropped.
    auto rollback = to_session_description({"rollback", "ignored"});
    ASSERT_TRUE(rollback);
    EXPECT_EQ(rollback->type, SdpType::rollback);
    EXPECT_EQ(rollback->sdp, "");
    auto answer = to_session_description({"answer", kMinimal});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sdp, kMinimal);
}

TEST(CheckSdp, AcceptsLfLinesAndRefusesBrokenOnes) {
    EXPECT_TRUE(check_sdp("v=0\no=- 1 2 IN IP4 0.0.0.0\ns=-\nt=0 0\n"));
    // Line numbers count from 1. A missing line has no position, so that message names none.
    struct Bad {
        const char* sdp;
        const char* text;
    } cases[] = {
        {"hello", "SDP parse error: line 1: expected <type>=<value>"},
        {"v=1\r\n", "SDP parse error: line 1: expected v=0"},
        {"v=0\r\ns=-\r\nt=0 0\r\n", "SDP parse error: missing o=, s= or t= line"},
        {"v=0\r\no=- 1 IN IP4 0.0.0.0\r\n", "SDP parse error: line 2: bad o= line"},
        {"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio x RTP/AVP 0\r\n",
         "SDP parse error: line 5: bad m= line"},
        {"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nc=IN IP9 x\r\n",
         "SDP parse error: line 5: bad c= line"},
        {"v=0\r\n\r\ns=-\r\n", "SDP parse error: line 2: empty line"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_sdp(c.sdp).error(), c.text) << c.sdp;
}

TEST(CheckSdp, RefusesMoreMediaSectionsThanTheBoundAtTheFirstOneTooMany) {
    const std::string head = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    const std::string section = "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n";
    std::string sdp = head;
    for (std::size_t i = 0; i < kMaxMediaSections; ++i)
        sdp += section;
    EXPECT_TRUE(check_sdp(sdp));
    sdp += section + section;
    // Four session lines, then two lines a section: the first section too many starts here.
    EXPECT_EQ(check_sdp(sdp).error(), "SDP parse error: line " +
                                          std::to_string(5 + 2 * kMaxMediaSections) +
                                          ": too many media sections");
}

TEST(DescriptionJson, NullOrSdpThenType) {
    EXPECT_TRUE(description_json(std::nullopt).is_null());
    EXPECT_EQ(dump_json(description_json(SessionDescription{SdpType::answer, "s"})),
              R"({"sdp":"s","type":"answer"})");
}

TEST(TransceiversJson, KeysInAscendingOrderAndNullMid) {
    EXPECT_EQ(dump_json(transceivers_json({})), "[]");
    // The mid and current direction stay unset to show how their defaults are written.
    TransceiverInfo t;
    t.kind = MediaKind::video;
    t.direction = Direction::sendonly;
    EXPECT_EQ(
        dump_json(transceivers_json({t})),
        R"([{"currentDirection":"Unspecified","direction":"sendonly","kind":"video","mid":null}])");
}

} // namespace
} // namespace vexil::rtc
