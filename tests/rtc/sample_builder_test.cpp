#include "rtc/sample_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace vexil::rtc {
namespace {

constexpr std::uint32_t kSsrc = 0x11223344;

// An RTP packet with the fixed header only, payload type 96.
Bytes rtp(std::uint16_t seq, std::uint32_t timestamp, bool marker, const Bytes& payload,
          std::uint32_t ssrc = kSsrc) {
    Bytes b = {0x80,
               std::uint8_t((marker ? 0x80 : 0) | 96),
               std::uint8_t(seq >> 8),
               std::uint8_t(seq),
               std::uint8_t(timestamp >> 24),
               std::uint8_t(timestamp >> 16),
               std::uint8_t(timestamp >> 8),
               std::uint8_t(timestamp),
               std::uint8_t(ssrc >> 24),
               std::uint8_t(ssrc >> 16),
               std::uint8_t(ssrc >> 8),
               std::uint8_t(ssrc)};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A VP8 payload: the one-byte descriptor (start bit, partition 0) and the frame's bytes.
Bytes vp8(bool start, Bytes data) {
    data.insert(data.begin(), std::uint8_t(start ? 0x10 : 0x00));
    return data;
}

// The packets of a stream of VP8 frames, each frame `per_frame` packets long, from `first`.
struct Vp8Stream {
    std::uint16_t first = 0;
    int per_frame = 3;
    std::uint32_t ssrc = kSsrc;

    // Packet n of the stream (n counts from 0; the sequence number wraps).
    Bytes packet(int n) const {
        const int frame = n / per_frame, part = n % per_frame;
        return rtp(std::uint16_t(first + n), std::uint32_t(frame) * 3000, part == per_frame - 1,
                   vp8(part == 0, {std::uint8_t(frame), std::uint8_t(part)}), ssrc);
    }
    // The frame that the builder gives back for frame f.
    Bytes frame(int f) const {
        Bytes out;
        for (int part = 0; part < per_frame; ++part) {
            out.push_back(std::uint8_t(f));
            out.push_back(std::uint8_t(part));
        }
        return out;
    }
};

std::vector<Bytes> drain(SampleBuilder& builder) {
    std::vector<Bytes> out;
    while (auto frame = builder.pop())
        out.push_back(std::move(*frame));
    return out;
}

TEST(SampleBuilder, FramesLeaveInOrderAsSoonAsTheirLastPacketArrives) {
    SampleBuilder builder(Codec::vp8, 128);
    const Vp8Stream stream;
    for (int n = 0; n < 30; ++n) {
        builder.push(stream.packet(n));
        const auto out = drain(builder);
        if (n % 3 == 2) {
            ASSERT_EQ(out, std::vector<Bytes>{stream.frame(n / 3)}) << n;
        } else {
            ASSERT_TRUE(out.empty()) << n;
        }
    }
}

TEST(SampleBuilder, ReorderedPacketsWithinTheLimitGiveEveryFrameInOrder) {
    SampleBuilder builder(Codec::vp8, 128);
    const Vp8Stream stream{.first = 100, .per_frame = 4};
    std::vector<int> order(400);
    for (int n = 0; n < 400; ++n)
        order[n] = n;
    // Shuffle within blocks of 40 packets: no packet is 128 or more behind the newest.
    std::mt19937 random(7);
    for (auto block = order.begin(); block != order.end(); block += 40)
        std::shuffle(block + 1, block + 40, random); // the stream's first packet comes first
    std::vector<Bytes> out;
    for (int n : order) {
        builder.push(stream.packet(n));
        for (auto& frame : drain(builder))
            out.push_back(std::move(frame));
    }
    ASSERT_EQ(out.size(), 100u);
    for (int f = 0; f < 100; ++f)
        EXPECT_EQ(out[f], stream.frame(f));
}

// A one-packet frame goes missing; the frames after it wait until a packet arrives `distance`
// sequence numbers past the missing one.
struct GapCase {
    const char* name;
    Codec codec;
    std::uint16_t limit;
    int distance;
    bool given_up;
};

class SampleBuilderGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(SampleBuilderGap, MissingPacketIsGivenUpAtExactlyTheLimit) {
    const GapCase& c = GetParam();
    SampleBuilder builder(c.codec, c.limit);
    // One-packet frames: frame k has sequence number 65500 + k (the gap crosses the wrap) and
    // the payload {k}; frame 1 is lost.
    const auto frame = [&c](int k) {
        const Bytes data = {std::uint8_t(k)};
        return rtp(std::uint16_t(65500 + k), std::uint32_t(k) * 960, true,
                   c.codec == Codec::vp8 ? vp8(true, data) : data);
    };
    builder.push(frame(0));
    ASSERT_EQ(drain(builder), std::vector<Bytes>{{0}});
    for (int k = 2; k <= 1 + c.distance; ++k)
        builder.push(frame(k));
    std::vector<Bytes> after;
    for (int k = 2; k <= 1 + c.distance; ++k)
        after.push_back({std::uint8_t(k)});
    EXPECT_EQ(drain(builder), c.given_up ? after : std::vector<Bytes>{});
    // The missing packet arrives late: before the limit it fills the gap, after it is dropped.
    builder.push(frame(1));
    after.insert(after.begin(), Bytes{1});
    EXPECT_EQ(drain(builder), c.given_up ? std::vector<Bytes>{} : after);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SampleBuilderGap,
    ::testing::Values(GapCase{"vp8_limit_minus_1", Codec::vp8, 128, 127, false},
                      GapCase{"vp8_limit", Codec::vp8, 128, 128, true},
                      GapCase{"vp8_limit_plus_1", Codec::vp8, 128, 129, true},
                      GapCase{"opus_limit_minus_1", Codec::opus, 16, 15, false},
                      GapCase{"opus_limit", Codec::opus, 16, 16, true},
                      GapCase{"opus_limit_plus_1", Codec::opus, 16, 17, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SampleBuilder, FrameWithALostPacketIsDroppedAndTheNextFramesGoOnWithoutAKeyframe) {
    // Each frame is an interframe after the first; none is waited for after the loss.
    const Vp8Stream stream{.first = 65534, .per_frame = 3};
    const int lost_cases[] = {3, 4, 5}; // the first, middle and last packet of frame 1
    for (int lost : lost_cases) {
        SampleBuilder builder(Codec::vp8, 16);
        std::vector<Bytes> out;
        for (int n = 0; n < 60; ++n) {
            if (n == lost) continue;
            builder.push(stream.packet(n));
            for (auto& frame : drain(builder))
                out.push_back(std::move(frame));
        }
        std::vector<Bytes> want;
        for (int f = 0; f < 20; ++f)
            if (f != 1) want.push_back(stream.frame(f));
        EXPECT_EQ(out, want) << "lost packet " << lost;
    }
}

TEST(SampleBuilder, StreamJoinedMidFrameStartsAtTheNextFrame) {
    SampleBuilder builder(Codec::vp8, 128);
    const Vp8Stream stream;
    for (int n = 1; n < 9; ++n)
        builder.push(stream.packet(n));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{stream.frame(1), stream.frame(2)}));
}

TEST(SampleBuilder, FrameWithoutMarkerEndsWhereTheNextFrameStarts) {
    SampleBuilder builder(Codec::vp8, 128);
    builder.push(rtp(1, 0, false, vp8(true, {1})));
    builder.push(rtp(2, 0, false, vp8(false, {2})));
    EXPECT_FALSE(builder.pop());
    builder.push(rtp(3, 3000, true, vp8(true, {3})));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{{1, 2}, {3}}));
}

// A frame whose first packet carries no start flag (its sender left it out) still ends the
// unmarked frame before it: the timestamp changes there. Read as one frame, the two would come
// out as one sample; the headless one is dropped instead.
TEST(SampleBuilder, FrameWithoutMarkerEndsWhereTheTimestampChanges) {
    SampleBuilder builder(Codec::vp8, 128);
    builder.push(rtp(1, 0, false, vp8(true, {1})));
    builder.push(rtp(2, 0, false, vp8(false, {2})));
    builder.push(rtp(3, 3000, false, vp8(false, {3})));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{{1, 2}}));
    builder.push(rtp(4, 3000, true, vp8(false, {4})));
    builder.push(rtp(5, 6000, true, vp8(true, {5})));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{{5}}));
}

TEST(SampleBuilder, NewSsrcOrBigJumpRestartsTheStreamWithoutHold) {
    struct Case {
        const char* name;
        std::uint32_t ssrc;
        std::uint16_t first;
        bool delivered; // the new run's first frame, at once
    };
    // The old stream ends at sequence number 9 with frame 3 half sent (packets 9 and 10 of a
    // 3-packet stream from 0 would be its rest).
    const Case cases[] = {
        {"new ssrc, lower sequence", 0x55, 3, true},
        {"new ssrc, same sequence", 0x55, 10, true},
        {"jump past the limit", kSsrc, std::uint16_t(9 + 129), true},
        {"numbering started again far behind", kSsrc, std::uint16_t(9 - 3001), true},
        {"jump within the limit", kSsrc, std::uint16_t(9 + 128), false},
        {"late by the largest dropout", kSsrc, std::uint16_t(9 - 3000), false},
    };
    for (const Case& c : cases) {
        SampleBuilder builder(Codec::vp8, 128);
        const Vp8Stream old_stream;
        for (int n = 0; n < 10; ++n)
            builder.push(old_stream.packet(n));
        EXPECT_EQ(drain(builder).size(), 3u) << c.name;
        const Vp8Stream fresh{.first = c.first, .per_frame = 2, .ssrc = c.ssrc};
        builder.push(fresh.packet(0));
        builder.push(fresh.packet(1));
        const auto out = drain(builder);
        EXPECT_EQ(out, c.delivered ? std::vector<Bytes>{fresh.frame(0)} : std::vector<Bytes>{})
            << c.name;
    }
}

TEST(SampleBuilder, OpusPacketIsOneFrameAndPaddingIsPassedOver) {
    SampleBuilder builder(Codec::opus, 16);
    builder.push(rtp(7, 0, false, {0xFC, 1}));
    // A padding-only packet: the padding bit and a payload that is all padding.
    Bytes padding = rtp(8, 0, false, {0, 0, 3});
    padding[0] |= 0x20;
    builder.push(padding);
    builder.push(rtp(9, 960, false, {0xFC, 2}));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{{0xFC, 1}, {0xFC, 2}}));
}

TEST(SampleBuilder, DuplicatesAndNonRtpAreDropped) {
    SampleBuilder builder(Codec::opus, 16);
    builder.push(rtp(1, 0, true, {1}));
    builder.push(rtp(1, 0, true, {1}));
    builder.push(Bytes{0x80, 0x60});
    builder.push(rtp(2, 960, true, {2}));
    builder.push(rtp(2, 960, true, {9}));
    EXPECT_EQ(drain(builder), (std::vector<Bytes>{{1}, {2}}));
}

TEST(SampleBuilder, BrokenPacketSpoilsItsFrameOnly) {
    SampleBuilder builder(Codec::vp8, 128);
    builder.push(rtp(1, 0, false, vp8(true, {1})));
    builder.push(rtp(2, 0, false, {0x80})); // an extension bit with no extension byte
    builder.push(rtp(3, 0, true, vp8(false, {3})));
    builder.push(rtp(4, 3000, true, vp8(true, {4})));
    EXPECT_EQ(drain(builder), std::vector<Bytes>{{4}});
}

struct RtpCase {
    const char* name;
    Bytes packet;
    std::optional<Bytes> payload; // none: not RTP
};

class RtpParse : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpParse, PayloadWithoutHeaderExtensionAndPadding) {
    const auto packet = parse_rtp(GetParam().packet);
    ASSERT_EQ(packet.has_value(), GetParam().payload.has_value());
    if (!packet) return;
    EXPECT_EQ(Bytes(packet->payload.begin(), packet->payload.end()), *GetParam().payload);
    EXPECT_EQ(packet->ssrc, kSsrc);
}

Bytes with_head(std::uint8_t first, Bytes rest) {
    Bytes b = rtp(1, 2, false, {});
    b[0] = first;
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpParse,
    ::testing::Values(
        RtpCase{"plain", with_head(0x80, {1, 2}), Bytes{1, 2}},
        RtpCase{"two_csrcs", with_head(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 7}), Bytes{7}},
        RtpCase{"extension", with_head(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 9}), Bytes{9}},
        RtpCase{"padding", with_head(0xA0, {5, 6, 0, 0, 3}), Bytes{5, 6}},
        RtpCase{"all_padding", with_head(0xA0, {0, 2}), Bytes{}},
        RtpCase{"padding_past_payload", with_head(0xA0, {1, 9}), std::nullopt},
        RtpCase{"padding_of_zero", with_head(0xA0, {1, 0}), std::nullopt},
        RtpCase{"extension_cut", with_head(0x90, {0xBE, 0xDE, 0, 2, 1}), std::nullopt},
        RtpCase{"csrc_cut", with_head(0x81, {0, 0}), std::nullopt},
        RtpCase{"version_1", with_head(0x40, {1}), std::nullopt},
        RtpCase{"short", Bytes{0x80, 96, 0, 1}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct Vp8Case {
    const char* name;
    Bytes payload;
    std::optional<Bytes> piece; // none: no media
    bool starts;
};

class Vp8Descriptor : public ::testing::TestWithParam<Vp8Case> {};

TEST_P(Vp8Descriptor, PieceAfterTheDescriptor) {
    RtpPacket packet;
    packet.payload = GetParam().payload;
    packet.marker = true;
    const auto piece = depacketize(Codec::vp8, packet);
    ASSERT_EQ(piece.has_value(), GetParam().piece.has_value());
    if (!piece) return;
    EXPECT_EQ(Bytes(piece->bytes.begin(), piece->bytes.end()), *GetParam().piece);
    EXPECT_EQ(piece->starts_frame, GetParam().starts);
    EXPECT_TRUE(piece->ends_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Vp8Descriptor,
    ::testing::Values(
        Vp8Case{"start", Bytes{0x10, 1}, Bytes{1}, true},
        Vp8Case{"continuation", Bytes{0x00, 1}, Bytes{1}, false},
        Vp8Case{"start_of_partition_1", Bytes{0x11, 1}, Bytes{1}, false},
        Vp8Case{"non_reference_start", Bytes{0x30, 1}, Bytes{1}, true},
        Vp8Case{"picture_id_7_bit", Bytes{0x90, 0x80, 0x05, 1}, Bytes{1}, true},
        Vp8Case{"picture_id_15_bit", Bytes{0x90, 0x80, 0x81, 0x02, 1}, Bytes{1}, true},
        Vp8Case{"all_fields", Bytes{0x90, 0xF0, 0x81, 0x02, 0x03, 0x04, 1}, Bytes{1}, true},
        Vp8Case{"key_index_only", Bytes{0x80, 0x10, 0x04, 1}, Bytes{1}, false},
        Vp8Case{"descriptor_only", Bytes{0x90, 0x80, 0x81, 0x02}, std::nullopt, false},
        Vp8Case{"picture_id_cut", Bytes{0x90, 0x80}, std::nullopt, false},
        Vp8Case{"extension_cut", Bytes{0x80}, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::rtc
