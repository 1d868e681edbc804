// Media between two bridges over the test's private network: encoded samples written on one
// side arrive whole on the other side's frames channel, and keyframe requests travel both ways
// as RTCP; with the texts the media commands answer bad input with.
#include "rtc/bridge_driver.hpp"
#include "rtc/encoded_media.hpp"
#include "rtc/media.hpp"
#include "rtc/media_driver.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vexil::testing {
namespace {

using rtc::kMaxSampleBytes;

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
        for (const Json& e : events_of_kind(b, "track"))
            out.push_back(e["mid"]);
        return out;
    }
};

TEST(MediaBridges, VideoAndAudioSamplesArriveWholeAndByteIdentical) {
    const auto video = vp8_frames(30);
    const auto audio = opus_packets(50);
    ASSERT_EQ(video.size(), 30u);
    ASSERT_GE(audio.size(), 40u);
    std::size_t largest = 0;
    for (const Bytes& f : video)
        largest = std::max(largest, f.size());
    EXPECT_GT(largest, 5000u) << "a keyframe should need many packets";

    Connected c;
    c.frames_on_b();
    Json first = c.a.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendrecv"}});
    EXPECT_EQ(first["slot"], 0);
    ASSERT_EQ(first["transceivers"].size(), 1u);
    EXPECT_EQ(first["transceivers"][0]["kind"], "video");
    EXPECT_TRUE(first["transceivers"][0]["mid"].is_null());
    EXPECT_EQ(first["transceivers"][0]["currentDirection"], "Unspecified");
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
    // Exactly the bridge's parameters, though rtpopuspay adds what it knows of the stream.
    EXPECT_NE(sdp.find("a=fmtp:111 minptime=10;useinbandfec=1\r\n"), std::string::npos) << sdp;
    // The congestion control feedback comes with the extension it needs.
    EXPECT_NE(sdp.find("a=rtcp-fb:96 transport-cc\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find(" http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"
                       "\r\n"),
              std::string::npos)
        << sdp;
    // Each track is signalled under its own id.
    for (const char* msid : {"msid:vexil-0 vexil-video-0\r\n", "msid:vexil-1 vexil-audio-1\r\n"}) {
        EXPECT_NE(sdp.find(std::string("\r\na=") + msid), std::string::npos) << sdp;
        EXPECT_NE(sdp.find(std::string(" ") + msid), std::string::npos) << sdp;
    }
    EXPECT_NE(sdp.find("a=rtcp-fb:96 nack pli\r\n"), std::string::npos) << sdp;
    EXPECT_NE(sdp.find("a=rtcp-fb:96 ccm fir\r\n"), std::string::npos) << sdp;
    // The offerer reads the negotiated direction off b's receive-only answer, from its own side.
    const Json applied = negotiate(c.a, c.b);
    for (const Json& t : applied["transceivers"])
        EXPECT_EQ(t["currentDirection"], "sendonly") << t;
    ASSERT_TRUE(connect(c.a, c.b));

    for (std::size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
        if (i < video.size()) {
            EXPECT_EQ(error_of(write(c.a, 0, 33333, video[i])), "");
        }
        if (i < audio.size()) {
            EXPECT_EQ(error_of(write(c.a, 1, 20000, audio[i])), "");
        }
        // About the pace of a real call, so that a loaded machine drops no packet.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto mids = c.mids_on_b(2);
    ASSERT_EQ(mids.size(), 2u);
    std::map<std::string, std::string> kind_of;
    for (const Json& e : events_of_kind(c.b, "track")) {
        kind_of[e["mid"]] = e["trackKind"];
        EXPECT_EQ(e["transceivers"].size(), 2u);
        // b's answer took both sections receive-only.
        for (const Json& t : e["transceivers"])
            EXPECT_EQ(t["currentDirection"], "recvonly") << t;
    }
    const std::string video_mid = kind_of[mids[0]] == "video" ? mids[0] : mids[1];
    const std::string audio_mid = video_mid == mids[0] ? mids[1] : mids[0];
    EXPECT_EQ(kind_of[video_mid], "video");
    EXPECT_EQ(kind_of[audio_mid], "audio");
    ASSERT_TRUE(wait_frames(c.right,
                            [&](const auto& got) {
                                auto v = got.find(video_mid), a = got.find(audio_mid);
                                return v != got.end() && v->second.size() >= video.size() &&
                                       a != got.end() && a->second.size() >= audio.size();
                            }))
        << frames_by_mid(c.right)[video_mid].size() << " video, "
        << frames_by_mid(c.right)[audio_mid].size() << " audio";
    auto got = frames_by_mid(c.right);
    EXPECT_TRUE(same_samples(got[video_mid], video));
    EXPECT_TRUE(same_samples(got[audio_mid], audio));
    // The packets that the reading takes before the jitter buffer are still counted, each
    // stream under its own kind (webrtcbin gives a bundle's streams the kind of one section).
    std::map<std::string, Json> inbound;
    const Json stats = c.b.ok("rtc_get_stats", Json::object());
    for (const auto& [key, record] : stats.items())
        if (record.value("type", "") == "inbound-rtp" && record.value("packetsReceived", 0) > 0)
            inbound[record["kind"]] = record;
    ASSERT_EQ(inbound.size(), 2u) << stats.dump();
    EXPECT_GE(inbound["video"]["packetsReceived"], 30);
    EXPECT_GE(inbound["audio"]["packetsReceived"], audio.size());
    for (const auto& [key, record] : stats.items()) {
        if (record.value("type", "") != "remote-outbound-rtp") continue;
        EXPECT_EQ(record["kind"], inbound["video"]["ssrc"] == record["ssrc"] ? "video" : "audio")
            << record;
    }
    // The sender counts what it sent, by kind, and names its codecs as W3C does.
    std::map<std::string, Json> outbound;
    std::map<std::string, Json> codecs;
    const Json sent = c.a.ok("rtc_get_stats", Json::object());
    for (const auto& [key, record] : sent.items()) {
        if (record.value("type", "") == "outbound-rtp") outbound[record["kind"]] = record;
        if (record.value("type", "") == "codec") codecs[record["mimeType"]] = record;
    }
    for (const char* kind : {"video", "audio"}) {
        ASSERT_TRUE(outbound.count(kind)) << kind << " " << sent.dump();
        EXPECT_GT(outbound[kind]["bytesSent"], 0) << outbound[kind];
        EXPECT_GE(outbound[kind]["packetsSent"], kind == std::string("video") ? 30 : audio.size());
    }
    EXPECT_EQ(outbound["video"]["ssrc"], inbound["video"]["ssrc"]);
    ASSERT_TRUE(codecs.count("audio/opus") && codecs.count("video/VP8")) << sent.dump();
    EXPECT_EQ(codecs["audio/opus"]["payloadType"], 111);
    // The format parameters are those the descriptions agreed on, not the ones that the Opus
    // payloader adds to its own caps (sprop-stereo, sprop-maxcapturerate).
    EXPECT_EQ(codecs["audio/opus"]["sdpFmtpLine"], "minptime=10;useinbandfec=1") << sent.dump();
}

} // namespace
} // namespace vexil::testing

namespace vexil::testing {
namespace {

// Waits until the keyframe events on p number at least count.
std::vector<Json> keyframes(Peer& p, std::size_t count) {
    wait_count(p, "keyframe", count);
    return events_of_kind(p, "keyframe");
}

// a sends a video track (slot 0) and an audio track (slot 1) to b; the mids that b heard of, by
// kind, or nothing when the tracks did not arrive.
std::map<std::string, std::string> video_and_audio_from_a(Connected& c) {
    c.frames_on_b();
    c.a.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendonly"}});
    c.a.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendonly"}});
    if (!c.up()) return {};
    const auto video = vp8_frames(3);
    const auto audio = opus_packets(3);
    for (std::size_t i = 0; i < 3; ++i) {
        write(c.a, 0, 33333, video[i]);
        write(c.a, 1, 20000, audio[i]);
    }
    std::map<std::string, std::string> mid_of;
    if (c.mids_on_b(2).size() != 2) return {};
    for (const Json& e : events_of_kind(c.b, "track"))
        mid_of[e["trackKind"]] = e["mid"];
    return mid_of;
}

// The receiving side tells a bundled stream's section by the SSRC that the offer names: an offer
// made at once after the tracks are added, before their caps reach webrtcbin, names each one.
// (Without it both streams were announced under the first section's mid.)
TEST(MediaBridges, AnOfferMadeAtOnceNamesTheSsrcOfEachTrack) {
    for (int round = 0; round < 5; ++round) {
        BridgeDriver bridge;
        Peer p{bridge, bridge.create(1), 1};
        p.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendonly"}});
        p.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendonly"}});
        const std::string sdp = p.ok("rtc_create_offer", {{"iceRestart", false}})["sdp"];
        const std::size_t video = sdp.find("m=video "), audio = sdp.find("m=audio ");
        ASSERT_NE(video, std::string::npos) << sdp;
        ASSERT_NE(audio, std::string::npos) << sdp;
        // A section runs to the other one or to the end.
        const auto section = [&](std::size_t from, std::size_t other) {
            return sdp.substr(from, other > from ? other - from : std::string::npos);
        };
        EXPECT_NE(section(video, audio).find("\r\na=ssrc:"), std::string::npos) << sdp;
        EXPECT_NE(section(audio, video).find("\r\na=ssrc:"), std::string::npos) << sdp;
    }
}

TEST(MediaBridges, EachKeyframeRequestReachesTheSenderAsOneEventNamingItsSlot) {
    Connected c;
    auto mid_of = video_and_audio_from_a(c);
    ASSERT_EQ(mid_of.size(), 2u);

    // One request, one event: neither merged with the one before nor suppressed.
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_TRUE(c.b.ok("rtc_request_keyframe", {{"mid", mid_of["video"]}}).is_null());
        ASSERT_EQ(keyframes(c.a, n).size(), n);
    }
    EXPECT_TRUE(c.b.ok("rtc_request_keyframe", {{"mid", mid_of["audio"]}}).is_null());
    const auto events = keyframes(c.a, 4);
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(dump_json(events[i]), R"({"kind":"keyframe","slot":0})");
    EXPECT_EQ(dump_json(events[3]), R"({"kind":"keyframe","slot":1})");

    std::string upper = mid_of["video"];
    for (char& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(error_of(c.b.call("rtc_request_keyframe", {{"mid", upper}})), "no such track");
    EXPECT_EQ(error_of(c.b.call("rtc_request_keyframe", {{"mid", "x"}})), "no such track");
    // The sending side has no remote tracks to ask.
    EXPECT_EQ(error_of(c.a.call("rtc_request_keyframe", {{"mid", mid_of["video"]}})),
              "no such track");
    EXPECT_TRUE(consistently([&] { return events_of_kind(c.a, "keyframe").size() == 4; },
                             std::chrono::milliseconds(300)));
}

// Requests made back to back, as a decoder that lost several pictures makes them: each call is
// its own PLI in a compound of its own, sent at once, so that the sender hears every one.
TEST(MediaBridges, KeyframeRequestsBackToBackAreEachSentAtOnceInACompoundOfTheirOwn) {
    Connected c;
    auto mid_of = video_and_audio_from_a(c);
    ASSERT_EQ(mid_of.size(), 2u);

    // Five for the video track and two for the audio track, interleaved, with no pause.
    const std::vector<std::pair<std::string, int>> calls = {
        {"video", 0}, {"video", 0}, {"audio", 1}, {"video", 0},
        {"video", 0}, {"audio", 1}, {"video", 0}};
    for (const auto& [kind, slot] : calls)
        ASSERT_TRUE(c.b.ok("rtc_request_keyframe", {{"mid", mid_of[kind]}}).is_null());
    // Long before the session's next regular report would carry anything.
    const auto events = keyframes(c.a, calls.size());
    ASSERT_TRUE(consistently([&] { return events_of_kind(c.a, "keyframe").size() == calls.size(); },
                             std::chrono::milliseconds(300)));
    std::map<int, int> per_slot;
    for (const Json& e : events)
        ++per_slot[e["slot"].get<int>()];
    EXPECT_EQ(per_slot[0], 5);
    EXPECT_EQ(per_slot[1], 2);
}

TEST(MediaBridges, EightTracksAtOnceEachFramedWithItsMid) {
    Connected c;
    c.frames_on_b();
    for (std::uint32_t slot = 0; slot < 8; ++slot) {
        Json added = c.a.ok("rtc_add_transceiver",
                            {{"kind", slot % 2 ? "audio" : "video"}, {"direction", "sendrecv"}});
        EXPECT_EQ(added["slot"], slot);
        EXPECT_EQ(added["transceivers"].size(), slot + 1);
    }
    for (const char* kind : {"video", "bogus"})
        EXPECT_EQ(error_of(c.a.call("rtc_add_transceiver", {{"kind", kind}, {"direction", ""}})),
                  "too many tracks");
    ASSERT_TRUE(c.up());
    const auto video = vp8_frames(4);
    const auto audio = opus_packets(4);
    for (std::size_t i = 0; i < std::max(video.size(), audio.size()); ++i) {
        for (std::uint32_t slot = 0; slot < 8; ++slot) {
            if (const auto& samples = slot % 2 ? audio : video; i < samples.size()) {
                EXPECT_EQ(error_of(write(c.a, slot, 20000, samples[i])), "");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto mids = c.mids_on_b(8);
    ASSERT_EQ(mids.size(), 8u);
    std::map<std::string, std::string> kind_of;
    for (const Json& e : events_of_kind(c.b, "track"))
        kind_of[e["mid"]] = e["trackKind"];
    EXPECT_EQ(kind_of.size(), 8u);
    ASSERT_TRUE(wait_frames(c.right,
                            [&](const auto& got) {
                                for (const auto& mid : mids)
                                    if (auto it = got.find(mid);
                                        it == got.end() || it->second.size() < 4)
                                        return false;
                                return true;
                            }))
        << [&] {
               std::string counts;
               for (const auto& [mid, frames] : frames_by_mid(c.right))
                   counts += mid + ":" + std::to_string(frames.size()) + " ";
               return counts;
           }();
    auto got = frames_by_mid(c.right);
    for (const auto& mid : mids)
        EXPECT_TRUE(same_samples(got[mid], kind_of[mid] == "video" ? video : audio)) << mid;
}

TEST(MediaCommands, BadInputIsRefusedWithItsTextAndTheConnectionGoesOn) {
    BridgeDriver bridge;
    Peer p{bridge, bridge.create(1), 1};
    auto& h = bridge.harness();
    const Bytes sample = {1, 2, 3};
    const auto raw = [&](Bytes body, Headers headers) {
        return error_of(h.call_raw("rtc_write_sample", std::move(body), std::move(headers)));
    };
    const Headers ok_id = {{"x-rtc-id", std::to_string(p.id)}};

    EXPECT_EQ(error_of(p.call("rtc_add_transceiver", {{"kind", "Audio"}, {"direction", ""}})),
              "unknown track kind Audio");
    Json video = p.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "SENDONLY"}});
    EXPECT_EQ(video["slot"], 0);
    EXPECT_EQ(video["transceivers"][0]["direction"], "sendrecv");
    Json audio = p.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "recvonly"}});
    EXPECT_EQ(audio["slot"], 1);
    EXPECT_EQ(audio["transceivers"][1]["direction"], "recvonly");

    // The tests in their order: body kind, header, length, connection, slot.
    CommandCall json_body;
    json_body.name = "rtc_write_sample";
    json_body.payload = Json::array({0, 0, 0, 0, 0, 0, 0, 0});
    json_body.headers = ok_id;
    EXPECT_EQ(error_of(h.call(std::move(json_body))), "raw body expected");
    for (const char* bad : {"-1", " 1", "1 ", "+", "", "4294967296", "1x"})
        EXPECT_EQ(raw(sample_body(0, 0, sample), {{"x-rtc-id", bad}}), "connection expected")
            << bad;
    EXPECT_EQ(raw(sample_body(0, 0, sample), {}), "connection expected");
    EXPECT_EQ(raw(Bytes(7, 0), {{"x-rtc-id", "nope"}}), "connection expected");
    EXPECT_EQ(raw(Bytes(7, 0), ok_id), "bad sample");
    EXPECT_EQ(raw(Bytes(8 + kMaxSampleBytes + 1, 0), {{"x-rtc-id", "999"}}), "bad sample");
    EXPECT_EQ(raw(Bytes(8, 0), {{"x-rtc-id", "999"}}), "closed");
    for (std::uint32_t slot : {2u, UINT32_MAX})
        EXPECT_EQ(raw(sample_body(slot, 0, sample), ok_id), "no such track") << slot;
    // Before negotiation samples of any size are taken (and dropped); the id may be padded.
    EXPECT_EQ(raw(Bytes(8, 0), {{"x-rtc-id", "+00" + std::to_string(p.id)}}), "");
    EXPECT_EQ(raw(sample_body(1, 2500000, Bytes(kMaxSampleBytes, 7)), ok_id), "");

    EXPECT_EQ(error_of(p.call("rtc_media_channel", {{"frames", "nope"}}))
                  .rfind("invalid args `frames`", 0),
              0u);
    EXPECT_TRUE(p.ok("rtc_media_channel", {{"frames", "__CHANNEL__:9"}}).is_null());
    EXPECT_EQ(error_of(p.call("rtc_request_keyframe", {{"mid", "0"}})), "no such track");

    // A second connection numbers its slots from 0.
    Peer q{bridge, bridge.create(2), 2};
    EXPECT_EQ(q.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "inactive"}})["slot"],
              0);

    p.ok("rtc_close", Json::object());
    EXPECT_EQ(raw(sample_body(0, 0, sample), ok_id), "closed");
    for (const auto& [name, args] : std::initializer_list<std::pair<const char*, Json>>{
             {"rtc_add_transceiver", {{"kind", "video"}, {"direction", ""}}},
             {"rtc_media_channel", {{"frames", "__CHANNEL__:9"}}},
             {"rtc_request_keyframe", {{"mid", "0"}}}})
        EXPECT_EQ(error_of(p.call(name, args)), "closed") << name;
    EXPECT_EQ(q.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", ""}})["slot"], 1);
}

} // namespace
} // namespace vexil::testing

namespace vexil::testing {
namespace {

TEST(MediaBridges, TracksAnnouncedWithoutAFramesChannelAreNeverRead) {
    Connected c;
    c.a.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendonly"}});
    ASSERT_TRUE(c.up());
    const auto audio = opus_packets(20);
    for (std::size_t i = 0; i < 10; ++i)
        write(c.a, 0, 20000, audio[i]);
    // Time for the first packets to arrive and the track to be announced, with no channel.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    c.frames_on_b();
    for (std::size_t i = 10; i < audio.size(); ++i)
        write(c.a, 0, 20000, audio[i]);
    EXPECT_TRUE(consistently(
        [&] { return events_of_kind(c.b, "track").empty() && frames_by_mid(c.right).empty(); },
        std::chrono::milliseconds(500)));
    EXPECT_EQ(error_of(c.b.call("rtc_request_keyframe", {{"mid", "audio0"}})), "no such track");
    EXPECT_EQ(error_of(c.b.call("rtc_request_keyframe", {{"mid", "0"}})), "no such track");

    // A closed connection takes no more samples.
    c.a.ok("rtc_close", Json::object());
    EXPECT_EQ(error_of(write(c.a, 0, 20000, audio[0])), "closed");
}

// The mids of the audio and video sections of a description, in order.
std::vector<std::string> section_mids(const Json& description) {
    std::vector<std::string> out;
    const std::string sdp = description["sdp"];
    for (std::size_t at = sdp.find("\r\nm="); at != std::string::npos;
         at = sdp.find("\r\nm=", at + 1)) {
        if (sdp.compare(at + 4, 5, "audio") != 0 && sdp.compare(at + 4, 5, "video") != 0) continue;
        const auto mid = sdp.find("\r\na=mid:", at);
        out.push_back(sdp.substr(mid + 8, sdp.find("\r\n", mid + 8) - mid - 8));
    }
    return out;
}

std::vector<Json> mids_of(const Json& transceivers) {
    std::vector<Json> out;
    for (const Json& t : transceivers)
        out.push_back(t["mid"]);
    return out;
}

// The transceiver list follows the descriptions, as a browser's does: a transceiver has the mid
// of its section once an offer has placed it (made, then applied), and the sections of a remote
// offer are listed as receiving transceivers before the answer makes them. The local
// description says when gathering has ended.
TEST(MediaBridges, TransceiversFollowTheDescriptionsAndGatheringEndsInTheDescription) {
    Connected c;
    c.a.ok("rtc_add_transceiver", {{"kind", "video"}, {"direction", "sendrecv"}});
    c.a.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", "sendonly"}});
    const Json offer = c.a.ok("rtc_create_offer", {{"iceRestart", false}});
    const auto mids = section_mids(offer);
    ASSERT_EQ(mids.size(), 2u) << offer["sdp"];
    const Json third = c.a.ok("rtc_add_transceiver", {{"kind", "audio"}, {"direction", ""}});
    EXPECT_EQ(mids_of(third["transceivers"]), (std::vector<Json>{mids[0], mids[1], nullptr}));

    const Json local = c.a.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    EXPECT_EQ(mids_of(local["transceivers"]), (std::vector<Json>{mids[0], mids[1], nullptr}));
    const Json remote = c.b.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    EXPECT_EQ(remote["transceivers"], (Json{{{"currentDirection", "Unspecified"},
                                             {"direction", "recvonly"},
                                             {"kind", "video"},
                                             {"mid", mids[0]}},
                                            {{"currentDirection", "Unspecified"},
                                             {"direction", "recvonly"},
                                             {"kind", "audio"},
                                             {"mid", mids[1]}}}));
    const Json answer = c.b.ok("rtc_create_answer", Json::object());
    const Json answered =
        c.b.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    EXPECT_EQ(mids_of(answered["transceivers"]), (std::vector<Json>{mids[0], mids[1]}));
    const Json done = c.a.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
    EXPECT_EQ(mids_of(done["transceivers"]), (std::vector<Json>{mids[0], mids[1], nullptr}));

    auto gathered = c.a.wait_event(state_is("gathering", "complete"));
    ASSERT_TRUE(gathered);
    const std::string sdp = (*gathered)["local"]["sdp"];
    const auto end = sdp.find("\r\na=end-of-candidates\r\n");
    ASSERT_NE(end, std::string::npos) << sdp;
    EXPECT_EQ(sdp.find("a=end-of-candidates", end + 3), std::string::npos) << sdp;
    // In the first media section, after its candidates.
    EXPECT_LT(sdp.rfind("\r\na=candidate:", end), end) << sdp;
    EXPECT_EQ(sdp.rfind("\r\nm=", end), sdp.find("\r\nm=")) << sdp;
    ASSERT_TRUE(connect(c.a, c.b));
}

} // namespace
} // namespace vexil::testing
