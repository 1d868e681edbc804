/*
 * Checks the functions that read and rewrite SDP as plain text: the direction negotiated for a
 * section, the edits made to offers and answers, the end-of-candidates mark, and the look-ups of
 * sections, SSRCs and format parameters. Small builders put together whole session descriptions,
 * and the tests compare complete output strings, so a moved, added or lost line fails as surely as
 * a wrong value. Later constants and builders reuse the earlier ones, such as the session header
 * and the extension URI. The inputs therefore have to agree with each other on mids, payload types
 * and SSRCs.
 */
#include "rtc/sdp_edit.hpp"

#include <gtest/gtest.h>

namespace vexil::rtc {
namespace {

// An answer with an audio section, a video section and a data section, each tagged by its mid;
// `audio` and `video` are the lines that end each of the first two sections.
std::string answer_with(const std::string& session, const std::string& audio,
                        const std::string& video, const std::string& video_port = "9") {
    // The `session` lines stand before the first m= line, which makes them session-level defaults.
    // The `audio` and `video` lines follow their section's mid, so they belong to that section
    // alone. A `video_port` of "0" produces the form of a rejected section.
    return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n" + session +
           "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:1\r\n" + audio +
           "m=video " + video_port + " UDP/TLS/RTP/SAVPF 96\r\nc=IN IP4 0.0.0.0\r\na=mid:10\r\n" +
           video + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:2\r\n";
}

// `remote` says whose answer the text is. The same text then gives opposite results: a=sendonly is
// sendonly when the answer is this side's and recvonly when it is the peer's.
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

// Some rows combine two rules. In SessionLevelIsTheDefault the audio section states nothing, so it
// takes the session's recvonly, and since the answer is the peer's the result is sendonly. In
// LfLineEnds the direction stands before the mid, so a section has to be read to its end before it
// can be matched. The last two rows expect unspecified, not the sendrecv default: that default
// needs a section with the wanted mid, and an a=mid line at session level does not make one.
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

namespace vexil::rtc {
namespace {

// The URI identifies the extension; the number before it in an a=extmap line is chosen per
// session. That is why the tests below use ids 1, 3 and 5 for the same URI.
constexpr const char* kTwcc =
    "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";

// The last line gets its CRLF too, so results can be joined with + to build longer descriptions
// without a separator.
std::string lines(std::initializer_list<std::string> l) {
    std::string out;
    for (const auto& line : l)
        out += line + "\r\n";
    return out;
}

// Namespace-scope strings are initialised in order of definition within a file, so this one has to
// stay above the constants built from it.
const std::string kSession =
    lines({"v=0", "o=- 1 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE video0 audio1 app2"});

// An offer as webrtcbin writes one for a video and an audio track and a data channel.
const std::string kWebrtcbinOffer =
    kSession +
    lines({"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack pli",
           "a=rtcp-fb:96 transport-cc", "a=ssrc:11 msid:vexil-0 webrtctransceiver0", "a=mid:video0",
           "m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=bundle-only", "a=rtpmap:111 OPUS/48000/2",
           "a=rtcp-fb:111 transport-cc", "a=fmtp:111 minptime=10;useinbandfec=1;sprop-stereo=1",
           "a=ssrc:22 msid:vexil-1 webrtctransceiver1", "a=mid:audio1",
           "m=application 0 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:app2"});

// The numbers match the a=ssrc lines of the offer above, 11 in the video section and 22 in the
// audio section. That is how a track's id finds the section it belongs to.
const std::vector<SentTrackId> kTracks = {{11, "vexil-video-0", MediaKind::video},
                                          {22, "vexil-audio-1", MediaKind::audio}};

// Compared with the input, sprop-stereo=1 is gone from the Opus parameters, each webrtctransceiver
// name is replaced by the track's id, an a=msid line precedes each a=ssrc line, and the extension
// is added at the end of both media sections. Its id is 1 because the remote description is empty
// and the offer itself uses none. The data section has to come through unchanged.
TEST(BridgeOffer, OpusParametersTrackIdsAndTheExtensionThatTheFeedbackNeeds) {
    const std::string expected =
        kSession +
        lines({"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtpmap:96 VP8/90000", "a=rtcp-fb:96 nack pli",
               "a=rtcp-fb:96 transport-cc", "a=msid:vexil-0 vexil-video-0",
               "a=ssrc:11 msid:vexil-0 vexil-video-0", "a=mid:video0",
               std::string("a=extmap:1 ") + kTwcc, "m=audio 0 UDP/TLS/RTP/SAVPF 111",
               "a=bundle-only", "a=rtpmap:111 OPUS/48000/2", "a=rtcp-fb:111 transport-cc",
               "a=fmtp:111 minptime=10;useinbandfec=1", "a=msid:vexil-1 vexil-audio-1",
               "a=ssrc:22 msid:vexil-1 vexil-audio-1", "a=mid:audio1",
               std::string("a=extmap:1 ") + kTwcc,
               "m=application 0 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:app2"});
    EXPECT_EQ(bridge_offer(kWebrtcbinOffer, "", kTracks), expected);
    // Made again from its own output, nothing changes.
    EXPECT_EQ(bridge_offer(expected, "", kTracks), expected);
}

TEST(BridgeOffer, TheExtensionKeepsTheRemoteIdOrTakesTheLowestFreeOne) {
    // Finds the URI first and then searches backwards for the attribute that holds it, so other
    // extmap lines before it don't matter. From "a=extmap:5 " and the URI it returns "5"; the 9 is
    // the length of "a=extmap:". The offer must contain the extension, since the search result is
    // used unchecked. Only the first section that carries it is read.
    const auto id_in = [](const std::string& offer) {
        const auto at = offer.find(std::string(" ") + kTwcc);
        const auto start = offer.rfind("a=extmap:", at) + 9;
        return offer.substr(start, at - start);
    };
    // The remote side already maps the extension to 5, so 5 is kept although 2, 3 and 4 are free.
    const std::string remote_twcc =
        kSession + lines({"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=extmap:1 urn:x",
                          std::string("a=extmap:5 ") + kTwcc, "a=mid:video0"});
    EXPECT_EQ(id_in(bridge_offer(kWebrtcbinOffer, remote_twcc, kTracks)), "5");
    // Ids 1 and 2 belong to other extensions, which leaves 3. The "/recvonly" suffix checks that
    // an id followed by a direction still counts as taken.
    const std::string remote_others =
        kSession + lines({"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=extmap:1 urn:x",
                          "a=extmap:2/recvonly urn:y", "a=mid:video0"});
    EXPECT_EQ(id_in(bridge_offer(kWebrtcbinOffer, remote_others, kTracks)), "3");
    // With every one-byte id taken, the offer asks for no feedback instead.
    std::string full = kSession + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n";
    // One-byte extension headers can use the ids 1 to 14: 0 marks padding and 15 is reserved.
    for (int id = 1; id <= 14; ++id)
        full += "a=extmap:" + std::to_string(id) + " urn:" + std::to_string(id) + "\r\n";
    const std::string offer = bridge_offer(kWebrtcbinOffer, full, kTracks);
    // Both halves have to go: no extmap line is added, and the transport-cc feedback lines that
    // the input offer already had are removed.
    EXPECT_EQ(offer.find(kTwcc), std::string::npos) << offer;
    EXPECT_EQ(offer.find("transport-cc"), std::string::npos) << offer;
}

// A remote offer of an audio section (Opus, with the congestion control extension or without
// it) and a video section in the given codec.
std::string remote_offer(bool twcc, const std::string& video_codec) {
    // Without the extension the section still has an extmap line, for another URI, so the tested
    // code has to compare URIs and not just see that an extension exists. The transport-cc
    // feedback lines stay in either case.
    const std::string extmap = twcc ? std::string("a=extmap:3 ") + kTwcc : "a=extmap:4 urn:x";
    return lines({"v=0", "o=- 9 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                  "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0", extmap, "a=rtpmap:111 opus/48000/2",
                  "a=rtcp-fb:111 transport-cc", "m=video 9 UDP/TLS/RTP/SAVPF 102", "a=mid:1",
                  extmap, "a=rtpmap:102 " + video_codec + "/90000", "a=rtcp-fb:102 transport-cc"});
}

// webrtcbin's answer to it: each section takes the offer's codec and feedback.
std::string webrtcbin_answer(const std::string& video_codec) {
    // The mids and payload types repeat those of remote_offer, so the two texts describe the same
    // sections. There is no extmap line here although the offer may have one, and a=setup is
    // active; the expected texts below show both being changed.
    return lines({"v=0", "o=- 9 2 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                  "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0", "a=setup:active",
                  "a=rtpmap:111 OPUS/48000/2", "a=rtcp-fb:111 transport-cc",
                  "a=fmtp:111 minptime=10;useinbandfec=1", "a=recvonly",
                  "m=video 9 UDP/TLS/RTP/SAVPF 102", "a=mid:1", "a=setup:active",
                  "a=rtpmap:102 " + video_codec + "/90000", "a=rtcp-fb:102 transport-cc",
                  "a=recvonly"});
}

struct AnswerCase {
    const char* name;
    bool offered_twcc;
    const char* video_codec;
    std::string expected;
};

class BridgeAnswer : public ::testing::TestWithParam<AnswerCase> {};

// The same codec goes into the offer and the answer so that they agree. The track list is empty
// because both answered sections are recvonly, so there are no sent tracks to name.
TEST_P(BridgeAnswer, FromWebrtcbinsAnswerToTheOffer) {
    const AnswerCase& c = GetParam();
    EXPECT_EQ(bridge_answer(webrtcbin_answer(c.video_codec),
                            remote_offer(c.offered_twcc, c.video_codec), {}),
              c.expected);
}

// In H264OnlyRejected the video port becomes 0 and mid 1 leaves the BUNDLE group, while the audio
// section is treated as in the first case. The rejected section still gets a=setup:passive and
// keeps its transport-cc line, but receives no extmap line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeAnswer,
    ::testing::Values(
        // The extension under the offer's id, with the feedback; passive DTLS set-up.
        AnswerCase{"ExtensionAccepted", true, "VP8",
                   lines({"v=0",
                          "o=- 9 2 IN IP4 0.0.0.0",
                          "s=-",
                          "t=0 0",
                          "a=group:BUNDLE 0 1",
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111",
                          "a=mid:0",
                          "a=setup:passive",
                          "a=rtpmap:111 OPUS/48000/2",
                          "a=rtcp-fb:111 transport-cc",
                          "a=fmtp:111 minptime=10;useinbandfec=1",
                          "a=recvonly",
                          std::string("a=extmap:3 ") + kTwcc,
                          "m=video 9 UDP/TLS/RTP/SAVPF 102",
                          "a=mid:1",
                          "a=setup:passive",
                          "a=rtpmap:102 VP8/90000",
                          "a=rtcp-fb:102 transport-cc",
                          "a=recvonly",
                          std::string("a=extmap:3 ") + kTwcc})},
        // An offer without the extension gets no feedback either.
        AnswerCase{"NeitherWithoutTheExtension", false, "VP8",
                   lines({"v=0", "o=- 9 2 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0", "a=setup:passive",
                          "a=rtpmap:111 OPUS/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1",
                          "a=recvonly", "m=video 9 UDP/TLS/RTP/SAVPF 102", "a=mid:1",
                          "a=setup:passive", "a=rtpmap:102 VP8/90000", "a=recvonly"})},
        // The bridge reads no H264: the section is rejected and leaves the bundle.
        AnswerCase{"H264OnlyRejected", true, "H264",
                   lines({"v=0", "o=- 9 2 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0",
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0", "a=setup:passive",
                          "a=rtpmap:111 OPUS/48000/2", "a=rtcp-fb:111 transport-cc",
                          "a=fmtp:111 minptime=10;useinbandfec=1", "a=recvonly",
                          std::string("a=extmap:3 ") + kTwcc, "m=video 0 UDP/TLS/RTP/SAVPF 102",
                          "a=mid:1", "a=setup:passive", "a=rtpmap:102 H264/90000",
                          "a=rtcp-fb:102 transport-cc", "a=recvonly"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndOfCandidates, EndsTheFirstMediaSectionOnce) {
    // The two adjacent literals form a single candidate line. The mark is expected after it,
    // directly before m=audio, because it closes the first section and not the whole description.
    // The later checks show that a second pass adds nothing and that a description without media
    // sections is returned as it was.
    const std::string sdp = lines({"v=0", "s=-", "m=video 9 RTP/AVP 96",
                                   "a=candidate:1 1 udp 1 "
                                   "10.0.0.1 9 typ host",
                                   "m=audio 9 RTP/AVP 111", "a=mid:1"});
    const std::string ended =
        lines({"v=0", "s=-", "m=video 9 RTP/AVP 96", "a=candidate:1 1 udp 1 10.0.0.1 9 typ host",
               "a=end-of-candidates", "m=audio 9 RTP/AVP 111", "a=mid:1"});
    EXPECT_EQ(with_end_of_candidates(sdp), ended);
    EXPECT_EQ(with_end_of_candidates(ended), ended);
    EXPECT_EQ(with_end_of_candidates("v=0\r\ns=-\r\n"), "v=0\r\ns=-\r\n");
}

// The SSRC 4294967296 is 2^32, one more than 32 bits can hold, so its line must be skipped rather
// than wrap round to 0. SSRC 7 is reported although its section has port 0, so rejection does not
// hide SSRCs. That section also has no a=mid line, which gives an empty mid and not the mid of the
// section before it.
TEST(MediaSections, KindMidRejectionAndTheSsrcsOfEachKind) {
    const std::string sdp = remote_offer(true, "VP8") +
                            lines({"m=video 0 UDP/TLS/RTP/SAVPF 96", "a=ssrc:7 cname:x",
                                   "a=ssrc:4294967296 cname:y", "m=application 9 DTLS/SCTP 5000"});
    const auto sections = media_sections(sdp);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].kind, "audio");
    EXPECT_EQ(sections[1].mid, "1");
    EXPECT_FALSE(sections[1].rejected);
    EXPECT_TRUE(sections[2].rejected);
    EXPECT_EQ(sections[2].mid, "");
    EXPECT_EQ(sections[3].kind, "application");
    const auto ssrcs = ssrc_kinds(sdp + "m=audio 9 RTP/AVP 0\r\na=ssrc:8 cname:z\r\n");
    EXPECT_EQ(ssrcs, (std::vector<std::pair<std::uint32_t, MediaKind>>{{7, MediaKind::video},
                                                                       {8, MediaKind::audio}}));
}

// A rejected section that names Opus with parameters of its own, one that is answered, and a
// video section whose rtpmap names a format that its m= line does not list.
const std::string kFormats =
    kSession +
    lines({"m=audio 0 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 stereo=1",
           "m=audio 9 UDP/TLS/RTP/SAVPF 111 0", "a=rtpmap:111 OPUS/48000/2",
           "a=fmtp:111 minptime=10;useinbandfec=1", "a=rtpmap:0 PCMU/8000",
           "m=video 9 UDP/TLS/RTP/SAVPF 96 97", "a=rtpmap:96 VP8/90000", "a=rtpmap:97 rtx/90000",
           "a=fmtp:97 apt=96", "a=rtpmap:100 opus/48000/2", "a=fmtp:100 ghost=1"});

// No value in `expected` means that no parameters are found, whether because the fmtp line is
// missing or because the payload type does not stand for the codec.
struct FormatCase {
    const char* name;
    unsigned payload_type;
    const char* codec;
    std::optional<std::string> expected;
};

class FormatParameters : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatParameters, OfThePayloadTypeWhereASectionInForceMapsItToTheCodec) {
    const auto& c = GetParam();
    EXPECT_EQ(format_parameters(kFormats, c.payload_type, c.codec), c.expected);
}

// Payload type 111 appears twice: the section with port 0 is passed over, so stereo=1 is not
// returned. Asking for "opus" finds "OPUS", so case is ignored in codec names. Type 100 has both
// an rtpmap and an fmtp line, yet gives nothing because its m= line lists only 96 and 97.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatParameters,
    ::testing::Values(FormatCase{"OpusPastTheRejectedSection", 111, "opus",
                                 "minptime=10;useinbandfec=1"},
                      FormatCase{"Retransmission", 97, "rtx", "apt=96"},
                      FormatCase{"NoFmtpLine", 96, "VP8", std::nullopt},
                      FormatCase{"NoFmtpLineInAnotherSection", 0, "PCMU", std::nullopt},
                      FormatCase{"PayloadTypeOfAnotherCodec", 111, "VP8", std::nullopt},
                      FormatCase{"NotAmongTheFormats", 100, "opus", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::rtc
