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

TEST(BrowserMedia, CameraAndMicrophoneArriveAsFramesAtTheBridge) {
    BridgeDriver bridge;
    BrowserPeer page(RTC_BROWSER_PEER);
    Peer peer{bridge, bridge.create(1), 1};
    peer.ok("rtc_media_channel", {{"frames", "__CHANNEL__:" + std::to_string(kFrames)}});
    page.call("create");
    page.call("sendMedia");
    Json offer = page.call("offer");
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    Json answer = peer.ok("rtc_create_answer", Json::object());
    peer.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    page.call("remote", {{"description", answer}});
    Signalling signalling{peer, page};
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
