// Media between two bridges over the test's private network: encoded samples written on one
// side arrive whole on the other side's frames channel, and keyframe requests travel both ways
// as RTCP; with the texts the media commands answer bad input with.
#include <gtest/gtest.h>

#include <map>

#include "rtc/bridge_driver.hpp"
#include "rtc/encoded_media.hpp"

namespace vexil::testing {
namespace {

constexpr std::uint32_t kFrames = 9;

Bytes sample_body(std::uint32_t slot, std::uint32_t duration_us, const Bytes& sample) {
    Bytes out(8);
    for (int i = 0; i < 4; ++i) {
        out[i] = std::uint8_t(slot >> (8 * i));
        out[4 + i] = std::uint8_t(duration_us >> (8 * i));
    }
    out.insert(out.end(), sample.begin(), sample.end());
    return out;
}

Reply write(Peer& p, std::uint32_t slot, std::uint32_t duration_us, const Bytes& sample) {
    return p.bridge.harness().call_raw("rtc_write_sample", sample_body(slot, duration_us, sample),
                                       {{"x-rtc-id", std::to_string(p.id)}});
}

// The frames received so far on the frames channel, by mid.
std::map<std::string, std::vector<Bytes>> frames_by_mid(BridgeDriver& bridge) {
    std::map<std::string, std::vector<Bytes>> out;
    for (auto& m : bridge.harness().app().channel_messages("main", kFrames)) {
        const auto* bytes = std::get_if<Bytes>(&m);
        if (bytes == nullptr || bytes->empty() || bytes->size() < 1u + (*bytes)[0]) continue;
        const std::size_t length = (*bytes)[0];
        out[std::string(bytes->begin() + 1, bytes->begin() + 1 + std::ptrdiff_t(length))].emplace_back(
            bytes->begin() + 1 + std::ptrdiff_t(length), bytes->end());
    }
    return out;
}

// Waits up to 20 s for done(frames by mid).
bool wait_frames(BridgeDriver& bridge,
                 const std::function<bool(const std::map<std::string, std::vector<Bytes>>&)>& done) {
    for (int i = 0; i < 2000; ++i) {
        if (done(frames_by_mid(bridge))) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Equal sample lists, told apart by count and first difference rather than by their bytes.
::testing::AssertionResult same_samples(const std::vector<Bytes>& got, const std::vector<Bytes>& sent) {
    if (got.size() != sent.size())
        return ::testing::AssertionFailure() << got.size() << " received, " << sent.size() << " sent";
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != sent[i])
            return ::testing::AssertionFailure() << "sample " << i << " differs: " << got[i].size()
                                                 << " bytes received, " << sent[i].size() << " sent";
    return ::testing::AssertionSuccess();
}

std::vector<Json> events_of_kind(Peer& p, const std::string& kind) {
    std::vector<Json> out;
    for (const Json& e : p.bridge.events(p.events))
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

bool wait_count(Peer& p, const std::string& kind, std::size_t count) {
    for (int i = 0; i < 2000 && events_of_kind(p, kind).size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return events_of_kind(p, kind).size() >= count;
}

struct Connected {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};

    void frames_on_b() {
        b.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    }
    bool up() {
        negotiate(a, b);
        return connect(a, b);
    }
    // The mid of each track that b heard of, by the track's order of announcement.
    std::vector<std::string> mids_on_b(std::size_t count) {
        if (!wait_count(b, "track", count)) return {};
        std::vector<std::string> out;
        for (const Json& e : events_of_kind(b, "track")) out.push_back(e["mid"]);
        return out;
    }
};

TEST(MediaBridges, VideoAndAudioSamplesArriveWholeAndByteIdentical) {
    const auto video = vp8_frames(30);
    const auto audio = opus_packets(50);
    ASSERT_EQ(video.size(), 30u);
    ASSERT_GE(audio.size(), 40u);
    std::size_t largest = 0;
    for (const Bytes& f : video) largest = std::max(largest, f.size());
    EXPECT_GT(largest, 5000u) << "a keyframe should need many packets";

    Connected c;
    c.frames_on_b();
    Json first = c.a.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendrecv"}});
    EXPECT_EQ(first["slot"], 0);
    ASSERT_EQ(first["transceivers"].size(), 1u);
    EXPECT_EQ(first["transceivers"][0]["kind"], "video");
    EXPECT_TRUE(first["transceivers"][0]["mid"].is_null());
    Json second = c.a.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", ""}});
    EXPECT_EQ(second["slot"], 1);
    ASSERT_EQ(second["transceivers"].size(), 2u);
    EXPECT_EQ(second["transceivers"][1]["kind"], "audio");
    EXPECT_EQ(second["transceivers"][1]["direction"], "sendrecv");
    // Before negotiation a sample is taken and dropped.
    EXPECT_TRUE(json_of(write(c.a, 0, 33333, video[0])).is_null());

    Json offer = c.a.ok("rtc_create_offer", {{"iceRestart", false}});
    const std::string sdp = offer["sdp"];
    EXPECT_NE(sdp.find("a=rtpmap:96 VP8/90000\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtpmap:111 OPUS/48000/2\r\n"), std::string::npos) << sdp;
    // rtpopuspay adds what it knows of the stream (sprop-stereo, sprop-maxcapturerate).
    EXPECT_NE(sdp.find("a=fmtp:111 minptime=10;useinbandfec=1"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtcp-fb:96 nack pli\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtcp-fb:96 ccm fir\r\n"), std::string::npos) << sdp;
    ASSERT_TRUE(c.up());

    for (std::size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
        if (i < video.size()) EXPECT_EQ(error_of(write(c.a, 0, 33333, video[i])), "");
        if (i < audio.size()) EXPECT_EQ(error_of(write(c.a, 1, 20000, audio[i])), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto mids = c.mids_on_b(2);
    ASSERT_EQ(mids.size(), 2u);
    std::map<std::string, std::string> kind_of;
    for (const Json& e : events_of_kind(c.b, "track")) {
        kind_of[e["mid"]] = e["trackKind"];
        EXPECT_EQ(e["transceivers"].size(), 2u);
    }
    const std::string video_mid = kind_of[mids[0]] == "video" ? mids[0] : mids[1];
    const std::string audio_mid = video_mid == mids[0] ? mids[1] : mids[0];
    EXPECT_EQ(kind_of[video_mid], "video");
    EXPECT_EQ(kind_of[audio_mid], "audio");
    ASSERT_TRUE(wait_frames(c.right, [&](const auto& got) {
        auto v = got.find(video_mid), a = got.find(audio_mid);
        return v != got.end() && v->second.size() >= video.size() && a != got.end() &&
               a->second.size() >= audio.size();
    })) << frames_by_mid(c.right)[video_mid].size() << " video, " << frames_by_mid(c.right)[audio_mid].size() << " audio";
    auto got = frames_by_mid(c.right);
    EXPECT_TRUE(same_samples(got[video_mid], video));
    EXPECT_TRUE(same_samples(got[audio_mid], audio));
}

} // namespace
} // namespace vexil::testing
