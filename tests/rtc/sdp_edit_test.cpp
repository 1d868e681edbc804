#include "rtc/sdp_edit.hpp"

#include <gtest/gtest.h>

namespace vexil::rtc {
namespace {

// An answer with an audio section, a video section and a data section, each tagged by its mid;
// `audio` and `video` are the lines that end each of the first two sections.
std::string answer_with(const std::string& session, const std::string& audio,
                        const std::string& video, const std::string& video_port = "9") {
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session +
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n" + audio +
           "m=video " + video_port + " UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:10\r\n" +
           video + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
}

struct DirectionCase {
    const char* name;
    std::string answer;
    bool remote;
    const char* mid;
    Direction expected;
};

class NegotiatedDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(NegotiatedDirection, ReadOffTheAnswer) {
    const auto& c = GetParam();
    EXPECT_EQ(negotiated_direction(c.answer, c.remote, c.mid), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiatedDirection,
    ::testing::Values(
        // This side's answer states this side's direction; the peer's answer is reversed.
        DirectionCase{"LocalSendonly", answer_with("", "a=sendonly\r\n", "a=recvonly\r\n"), false,
                      "1", Direction::sendonly},
        DirectionCase{"RemoteSendonly", answer_with("", "a=sendonly\r\n", "a=recvonly\r\n"), true,
                      "1", Direction::recvonly},
        DirectionCase{"RemoteRecvonly", answer_with("", "a=sendonly\r\n", "a=recvonly\r\n"), true,
                      "10", Direction::sendonly},
        DirectionCase{"RemoteInactive", answer_with("", "a=inactive\r\n", ""), true, "1",
                      Direction::inactive},
        // "a=mid:1" is not the section of mid 10, nor is a line of another section.
        DirectionCase{"MidIsMatchedWhole", answer_with("", "a=sendonly\r\n", "a=inactive\r\n"),
                      false, "10", Direction::inactive},
        DirectionCase{"NoneStatedIsSendrecv", answer_with("", "", "a=recvonly\r\n"), false, "1",
                      Direction::sendrecv},
        DirectionCase{"SessionLevelIsTheDefault",
                      answer_with("a=recvonly\r\n", "", "a=sendrecv\r\n"), true, "1",
                      Direction::sendonly},
        DirectionCase{"SectionOverridesSession",
                      answer_with("a=recvonly\r\n", "", "a=sendrecv\r\n"), true, "10",
                      Direction::sendrecv},
        DirectionCase{"RejectedIsInactive", answer_with("", "", "a=sendrecv\r\n", "0"), false, "10",
                      Direction::inactive},
        DirectionCase{"BundleOnlyIsNotRejected",
                      answer_with("", "", "a=bundle-only\r\na=sendonly\r\n", "0"), false, "10",
                      Direction::sendonly},
        // Only the exact lower-case attribute is a direction; a near miss leaves the default.
        DirectionCase{
            "NearMissesAreNotDirections",
            answer_with("", "a=SENDONLY\r\na=recvonly \r\na=inactivex\r\n", "a=Unspecified\r\n"),
            false, "1", Direction::sendrecv},
        DirectionCase{"LfLineEnds", "v=0\nm=audio 9 RTP/AVP 0\na=sendonly\na=mid:a\n", true, "a",
                      Direction::recvonly},
        DirectionCase{"UnknownMid", answer_with("", "a=sendonly\r\n", ""), false, "3",
                      Direction::unspecified},
        DirectionCase{"NoSections", "v=0\r\na=sendonly\r\na=mid:1\r\n", false, "1",
                      Direction::unspecified}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::rtc
