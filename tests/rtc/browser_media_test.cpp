// Media between the bridge and headless Chromium with its fake camera and microphone: the
// browser's tracks arrive as whole frames on the bridge's frames channel, the browser decodes
// what the bridge sends (VP8 and Opus encoded here), and its keyframe requests reach the page.
#include "rtc/bridge_driver.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/browser_signalling.hpp"
#include "rtc/encoded_media.hpp"
#include "rtc/media_driver.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace vexil::testing {
namespace {

bool both_connected(Signalling& s) {
    return s.until([&] {
        bool bridge_up = false, page_up = false;
        for (const Json& e : s.bridge.bridge.events(s.bridge.events))
            bridge_up |= e.value("kind", "") == "connection" && e.value("state", "") == "connected";
        for (const Json& e : s.page.events())
            page_up |= e.value("type", "") == "connection" && e.value("state", "") == "connected";
        return bridge_up && page_up;
    });
}

bool is_vp8_keyframe(const Bytes& frame) {
    return frame.size() >= 10 && (frame[0] & 1) == 0 && frame[3] == 0x9d && frame[4] == 0x01 &&
           frame[5] == 0x2a;
}

// A bridge connection that answers the page's offer of its fake camera and microphone.
struct PageOffersMedia {
    BridgeDriver bridge;
    BrowserPeer page{RTC_BROWSER_PEER};
    Peer peer{bridge, bridge.create(1), 1};
    Signalling signalling{peer, page};

    // The page's offer; media: the arguments of its "sendMedia".
    Json offer(Json media = Json::object()) {
        page.call("create");
        page.call("sendMedia", std::move(media));
        return page.call("offer");
    }
    // The bridge's answer to the offer it has applied, applied on both sides.
    Json answer() {
        Json answer = peer.ok("rtc_create_answer", Json::object());
        peer.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
        page.call("remote", {{"description", answer}});
        return answer;
    }
};

TEST(BrowserMedia, CameraAndMicrophoneArriveAsFramesAtTheBridge) {
    PageOffersMedia c;
    auto& [bridge, page, peer, signalling] = c;
    peer.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    Json offer = c.offer();
    // The offer's sections are listed as the receiving transceivers that the answer makes of
    // them, before it is made.
    Json remote = peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    EXPECT_EQ(remote["transceivers"],
              Json::parse(R"([{"currentDirection":"Unspecified","direction":"recvonly",)"
                          R"("kind":"audio","mid":"0"},)"
                          R"({"currentDirection":"Unspecified","direction":"recvonly",)"
                          R"("kind":"video","mid":"1"}])"));
    c.answer();
    ASSERT_TRUE(both_connected(signalling)) << signalling.story();

    ASSERT_TRUE(wait_count(peer, "track", 2)) << signalling.story();
    std::map<std::string, std::string> mid_of;
    for (const Json& e : events_of_kind(peer, "track"))
        mid_of[e["trackKind"]] = e["mid"];
    ASSERT_EQ(mid_of.size(), 2u);
    ASSERT_TRUE(wait_frames(bridge, [&](const auto& got) {
        auto v = got.find(mid_of["video"]), a = got.find(mid_of["audio"]);
        return v != got.end() && v->second.size() >= 20 && a != got.end() && a->second.size() >= 20;
    }));
    const auto frames = frames_by_mid(bridge);
    // The browser's first frame is a keyframe: the stream arrived from its start, whole.
    EXPECT_TRUE(is_vp8_keyframe(frames.at(mid_of["video"]).front()));

    // The browser answers the bridge's picture loss indication with a keyframe of its own.
    const auto keyframes = [&] {
        const auto video = frames_by_mid(bridge)[mid_of["video"]];
        return std::count_if(video.begin(), video.end(), is_vp8_keyframe);
    };
    const auto before = keyframes();
    EXPECT_TRUE(peer.ok("rtc_request_keyframe", {{"mid", mid_of["video"]}}).is_null());
    EXPECT_TRUE(wait_frames(bridge, [&](const auto&) { return keyframes() > before; }));

    // The browser counts every PLI it receives: requests back to back are neither merged nor
    // dropped on the way.
    const auto plis = [&] { return page.call("mediaStats")["sentVideo"]["pliCount"].get<int>(); };
    const int counted = plis();
    EXPECT_GE(counted, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(peer.ok("rtc_request_keyframe", {{"mid", mid_of["video"]}}).is_null());
    EXPECT_TRUE(signalling.until([&] { return plis() >= counted + 4; }));
    EXPECT_TRUE(
        consistently([&] { return plis() == counted + 4; }, std::chrono::milliseconds(300)));
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

// The id of the header extension that the description's first media section gives transport-wide
// congestion control, or empty.
std::string twcc_extension_id(const Json& description) {
    const std::string sdp = description["sdp"];
    const auto at = sdp.find(" http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc");
    if (at == std::string::npos) return {};
    const auto start = sdp.rfind("a=extmap:", at) + 9;
    return sdp.substr(start, at - start);
}

// The browser's sender estimates its bandwidth from the bridge's transport-wide feedback: the
// answer takes the extension under the offer's id along with the feedback, and the estimate
// leaves its starting point (300 kbit/s) for the rate its first probe finds within the first
// 45 frames. Without feedback it stays there for over 90 frames, then climbs by 8 % a second.
TEST(BrowserMedia, TheBrowsersBandwidthEstimateRunsOnTheBridgesFeedback) {
    PageOffersMedia c;
    auto& [bridge, page, peer, signalling] = c;
    Json offer = c.offer();
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    Json answer = c.answer();
    ASSERT_NE(twcc_extension_id(offer), "");
    EXPECT_EQ(twcc_extension_id(answer), twcc_extension_id(offer)) << answer["sdp"];
    ASSERT_TRUE(both_connected(signalling)) << signalling.story();

    Json estimate;
    int frames = 0;
    EXPECT_TRUE(signalling.until([&] {
        const Json stats = page.call("mediaStats");
        frames = stats.contains("sentVideo") ? stats["sentVideo"]["framesEncoded"].get<int>() : 0;
        estimate = page.call("outgoingBitrate");
        return frames >= 45 || (estimate.is_number() && estimate.get<double>() >= 3.6e5);
    }));
    EXPECT_TRUE(estimate.is_number() && estimate.get<double>() >= 3.6e5)
        << estimate << " bit/s after " << frames << " frames";
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

// A video section that offers H264 alone is answered rejected (the bridge reads VP8 only), and
// the rest of the call goes on: the audio arrives.
TEST(BrowserMedia, AnH264OnlyVideoSectionIsRejectedAndTheAudioStillArrives) {
    PageOffersMedia c;
    auto& [bridge, page, peer, signalling] = c;
    peer.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    Json offer = c.offer({{"videoCodec", "H264"}});
    ASSERT_NE(offer["sdp"].get<std::string>().find(" H264/90000"), std::string::npos);
    ASSERT_EQ(offer["sdp"].get<std::string>().find(" VP8/90000"), std::string::npos);
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    const std::string sdp = c.answer()["sdp"];
    EXPECT_NE(sdp.find("\r\nm=video 0 "), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("\r\nm=audio 9 "), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("\r\na=group:BUNDLE 0\r\n"), std::string::npos) << sdp;
    ASSERT_TRUE(both_connected(signalling)) << signalling.story();
    ASSERT_TRUE(wait_count(peer, "track", 1)) << signalling.story();
    EXPECT_TRUE(wait_frames(bridge, [](const auto& got) {
        auto audio = got.find("0");
        return audio != got.end() && audio->second.size() >= 20;
    }));
    for (const Json& e : events_of_kind(peer, "track"))
        EXPECT_EQ(e["trackKind"], "audio") << e;
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

// A browser that prefers H264 (as Safari does) still offers VP8 after it: the answer chooses
// VP8, and the browser's camera arrives as VP8 frames.
TEST(BrowserMedia, AnOfferThatListsH264BeforeVp8IsAnsweredWithVp8) {
    PageOffersMedia c;
    auto& [bridge, page, peer, signalling] = c;
    peer.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    Json offer = c.offer({{"firstVideoCodec", "H264"}});
    const std::string offered = offer["sdp"];
    const auto h264 = offered.find(" H264/90000"), vp8 = offered.find(" VP8/90000");
    ASSERT_TRUE(h264 != std::string::npos && vp8 != std::string::npos && h264 < vp8) << offered;
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    const std::string sdp = c.answer()["sdp"];
    EXPECT_NE(sdp.find("\r\na=group:BUNDLE 0 1\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(" VP8/90000"), std::string::npos) << sdp;
    EXPECT_EQ(sdp.find(" H264/90000"), std::string::npos) << sdp;
    ASSERT_TRUE(both_connected(signalling)) << signalling.story();
    ASSERT_TRUE(wait_count(peer, "track", 2)) << signalling.story();
    std::string video_mid;
    for (const Json& e : events_of_kind(peer, "track"))
        if (e["trackKind"] == "video") video_mid = e["mid"];
    ASSERT_FALSE(video_mid.empty());
    ASSERT_TRUE(wait_frames(bridge, [&](const auto& got) {
        auto video = got.find(video_mid);
        return video != got.end() && video->second.size() >= 5;
    }));
    EXPECT_TRUE(is_vp8_keyframe(frames_by_mid(bridge).at(video_mid).front()));
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

TEST(BrowserMedia, TheBrowserDecodesWhatTheBridgeSendsAndAsksItForKeyframes) {
    const auto video = vp8_frames(60);
    const auto audio = opus_packets(100);
    BridgeDriver bridge;
    BrowserPeer page(RTC_BROWSER_PEER);
    Peer peer{bridge, bridge.create(1), 1};
    peer.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendonly"}});
    peer.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendonly"}});
    bridge_offers(peer, page);
    Signalling signalling{peer, page};
    ASSERT_TRUE(both_connected(signalling)) << signalling.story();
    // Each track reaches the page under the track id and stream id that the bridge gave it.
    std::map<std::string, Json> tracks;
    EXPECT_TRUE(signalling.until([&] {
        for (const Json& e : page.events())
            if (e.value("type", "") == "track") tracks[e["kind"]] = e;
        return tracks.size() == 2;
    }));
    EXPECT_EQ(tracks["video"]["id"], "vexil-video-0");
    EXPECT_EQ(tracks["video"]["streams"], Json::array({"vexil-0"}));
    EXPECT_EQ(tracks["audio"]["id"], "vexil-audio-1");
    EXPECT_EQ(tracks["audio"]["streams"], Json::array({"vexil-1"}));

    // A stream that starts without a keyframe makes the browser ask for one.
    for (std::size_t i = 1; i < 9; ++i) {
        write(peer, 0, 33333, video[i]);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    auto keyframe = peer.wait_event(kind_is("keyframe"));
    ASSERT_TRUE(keyframe) << signalling.story();
    EXPECT_EQ(dump_json(*keyframe), R"({"kind":"keyframe","slot":0})");

    for (std::size_t i = 0; i < video.size(); ++i) {
        write(peer, 0, 33333, video[i]);
        for (std::size_t j = 2 * i; j < std::min(audio.size(), 2 * i + 2); ++j)
            write(peer, 1, 20000, audio[j]);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    Json stats;
    EXPECT_TRUE(signalling.until([&] {
        stats = page.call("mediaStats");
        return stats.contains("video") && stats["video"]["framesDecoded"].get<int>() >= 30 &&
               stats.contains("audio") &&
               stats["audio"]["totalSamplesReceived"].get<int>() >= 48000;
    })) << dump_json(stats);
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

} // namespace
} // namespace vexil::testing
