/*
 * Checks the byte and text handling of the media path by calling its functions directly, with no
 * connection: frames that put a mid before a sample, sample heads, the id header, RTP ticks,
 * directions and keyframe requests in RTCP. Small builders write the input: body lays out its
 * fields little-endian, while the RTCP builders write big-endian packets that compound joins into
 * one buffer.
 */
#include "rtc/media.hpp"
#include "rtc/rtcp_feedback.hpp"

#include <gtest/gtest.h>

namespace vexil::rtc {
namespace {

TEST(MediaFrame, MidLengthByteThenMidThenSample) {
    const Bytes sample = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(rtc_media_frame("0", sample), (Bytes{0x01, 0x30, 0xAA, 0xBB, 0xCC}));
    // An empty mid still gets its length byte, so a reader finds the sample at 1 + the first byte
    // in this case too.
    EXPECT_EQ(rtc_media_frame("", sample), (Bytes{0x00, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(rtc_media_frame("ab", {}), (Bytes{0x02, 'a', 'b'}));
}

TEST(MediaFrame, LongMidIsCutAt255Bytes) {
    std::string mid(300, 'm');
    // Index 254 is the last byte kept and 255 the first one cut. The length byte shifts the mid by
    // one, so 'x' lands at frame[255] and the sample at frame[256], where a cut one byte late
    // would show 'y'.
    mid[254] = 'x';
    mid[255] = 'y';
    const Bytes frame = rtc_media_frame(mid, Bytes{7});
    ASSERT_EQ(frame.size(), 1u + 255 + 1);
    EXPECT_EQ(frame[0], 255);
    EXPECT_EQ(frame[255], 'x');
    EXPECT_EQ(frame[256], 7);
}

TEST(RtcIdHeader, DecimalUnsigned32BitWithOptionalPlus) {
    // Leading zeros don't count towards overflow, and a single plus is accepted. One past the
    // 32-bit maximum is refused, not wrapped, and a stray character anywhere refuses the whole
    // text.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"7", 7},
        {"+7", 7},
        {"007", 7},
        {"0", 0},
        {"4294967295", UINT32_MAX},
        {"+0004294967295", UINT32_MAX},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-7", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"++7", std::nullopt},
        {"7a", std::nullopt},
        {"0x7", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_rtc_id(text), expected) << '"' << text << '"';
}

Bytes body(std::uint32_t slot, std::uint32_t duration, std::size_t sample_size) {
    // The loop overwrites all eight head bytes, so the fill value remains only in the sample.
    Bytes out(8 + sample_size, 0x5A);
    for (int i = 0; i < 4; ++i) {
        out[i] = std::uint8_t(slot >> (8 * i));
        out[4 + i] = std::uint8_t(duration >> (8 * i));
    }
    return out;
}

TEST(SampleHead, LengthLimitsAndLittleEndianFields) {
    // Seven bytes is one short of the head; a head with no sample behind it is accepted.
    EXPECT_EQ(read_sample_head(Bytes(7, 0)).error(), "bad sample");
    EXPECT_EQ(read_sample_head({}).error(), "bad sample");
    EXPECT_TRUE(read_sample_head(body(0, 0, 0)));
    EXPECT_TRUE(read_sample_head(body(0, 0, kMaxSampleBytes)));
    EXPECT_EQ(read_sample_head(body(0, 0, kMaxSampleBytes + 1)).error(), "bad sample");
    // The four bytes of the slot differ, so reading them in the wrong order would give 0x04030201.
    auto head = read_sample_head(body(0x01020304, 33333, 3));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->slot, 0x01020304u);
    EXPECT_EQ(head->duration_us, 33333u);
}

TEST(SampleHead, DurationIsLimitedToOneSecond) {
    // A longer duration is lowered to 1000000 microseconds, not refused.
    for (auto [given, taken] : {std::pair<std::uint32_t, std::uint32_t>{0, 0},
                                {999999, 999999},
                                {1000000, 1000000},
                                {2500000, 1000000},
                                {UINT32_MAX, 1000000}})
        EXPECT_EQ(read_sample_head(body(1, given, 1))->duration_us, taken) << given;
}

TEST(RtpTicks, DurationTimesClockRateCutToAWholeNumber) {
    EXPECT_EQ(rtp_ticks(0, 90000), 0u);
    // 33333 * 90000 / 1000000 is 2999.97, which rounding would turn into 3000. In the same way one
    // microsecond at 48000 is 0.048 of a tick and gives 0.
    EXPECT_EQ(rtp_ticks(33333, 90000), 2999u);
    EXPECT_EQ(rtp_ticks(20000, 48000), 960u);
    EXPECT_EQ(rtp_ticks(1000000, 90000), 90000u);
    EXPECT_EQ(rtp_ticks(1, 48000), 0u);
}

TEST(ParseDirection, ExactLowerCaseNamesElseSendRecv) {
    // A different case, a trailing space or an unknown word is no error: each falls back to
    // sendrecv.
    const std::pair<const char*, Direction> cases[] = {
        {"sendonly", Direction::sendonly},  {"recvonly", Direction::recvonly},
        {"inactive", Direction::inactive},  {"sendrecv", Direction::sendrecv},
        {"", Direction::sendrecv},          {"SENDONLY", Direction::sendrecv},
        {"recvonly ", Direction::sendrecv}, {"stopped", Direction::sendrecv},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(rtc_parse_direction(text), expected) << text;
}

// RTCP packets, big-endian, as a peer writes them.
Bytes receiver_report(std::uint32_t sender) {
    // Version 2 with no report blocks. The length field counts 32-bit words after the first, so 1
    // stands for 8 bytes in all.
    return {0x80,
            201,
            0,
            1,
            Bytes::value_type(sender >> 24),
            Bytes::value_type(sender >> 16),
            Bytes::value_type(sender >> 8),
            Bytes::value_type(sender)};
}
void put32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(std::uint8_t(v >> shift));
}
Bytes feedback(std::uint8_t type, std::uint8_t format, std::uint32_t media,
               std::vector<std::uint32_t> fir = {}) {
    // The format sits in the low five bits of the first byte. The length is two words for sender
    // and media plus two for each FIR entry: two targets give 6, a packet of 28 bytes.
    Bytes b = {std::uint8_t(0x80 | format), type, 0, std::uint8_t(2 + 2 * fir.size())};
    put32(b, 0x11111111);
    put32(b, media);
    for (std::uint32_t target : fir) {
        put32(b, target);
        put32(b, 0x07000000); // sequence number, reserved
    }
    return b;
}
Bytes pli(std::uint32_t media) {
    return feedback(206, 1, media);
}
Bytes fir(std::vector<std::uint32_t> targets) {
    // The media field stays 0, since a FIR names its targets in its entries.
    return feedback(206, 4, 0, std::move(targets));
}
Bytes nack(std::uint32_t media) {
    Bytes b = feedback(205, 1, media);
    // One more word follows, so the length rises from 2 to 3; with the old value a parser would
    // look for the next packet four bytes too early.
    b[3] = 3;
    // Packet 5 is reported lost, with an empty mask for the packets after it.
    put32(b, 0x00050000);
    return b;
}
Bytes compound(std::initializer_list<Bytes> packets) {
    Bytes out;
    for (const Bytes& p : packets)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(KeyframeRequests, PliAndFirTargetsOnceEachInOrder) {
    using List = std::vector<std::uint32_t>;
    EXPECT_EQ(keyframe_requests(compound({receiver_report(1), pli(0xA), fir({0xA})})), List{0xA});
    // 0xA is asked for by both FIR and PLI but listed once, at its first place. 0xB stays ahead of
    // it, as the order is that of arrival, not of value.
    EXPECT_EQ(
        keyframe_requests(compound({receiver_report(1), fir({0xB, 0xA}), pli(0xA), pli(0xC)})),
        (List{0xB, 0xA, 0xC}));
    EXPECT_EQ(keyframe_requests(pli(0xFFFFFFFF)), List{0xFFFFFFFF});
}

TEST(KeyframeRequests, OtherFeedbackAndReportsAskForNothing) {
    EXPECT_TRUE(keyframe_requests(receiver_report(1)).empty());
    EXPECT_TRUE(keyframe_requests(compound({receiver_report(1), nack(0xA)})).empty());
    // Payload-specific feedback of other formats (slice loss, REMB).
    EXPECT_TRUE(keyframe_requests(feedback(206, 2, 0xA)).empty());
    EXPECT_TRUE(keyframe_requests(feedback(206, 15, 0xA)).empty());
    EXPECT_TRUE(keyframe_requests({}).empty());
}

TEST(KeyframeRequests, StopsAtAPacketThatDoesNotFit) {
    Bytes truncated = compound({pli(0xA), pli(0xB)});
    // The second PLI now claims one byte more than is left; the request read before it is kept.
    truncated.resize(truncated.size() - 1);
    EXPECT_EQ(keyframe_requests(truncated), std::vector<std::uint32_t>{0xA});
    Bytes bad_version = compound({receiver_report(1), pli(0xA)});
    // The version bits now read 1 instead of 2. Parsing ends at this first packet, so the valid
    // PLI behind it isn't reached.
    bad_version[0] = 0x40;
    EXPECT_TRUE(keyframe_requests(bad_version).empty());
    // A PLI too short to hold its media source.
    EXPECT_TRUE(keyframe_requests(Bytes{0x81, 206, 0, 1, 0, 0, 0, 1}).empty());
}

} // namespace
} // namespace vexil::rtc
