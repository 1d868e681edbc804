// Two bridges in one process negotiating over the test's private network.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "rtc/bridge_driver.hpp"
#include "rtc/process_counts.hpp"

namespace vexil::testing {
namespace {

// The keys of each statistics record type, "type", "id" and "timestamp" included.
std::set<std::string> record_keys(const std::string& type) {
    static const std::map<std::string, std::set<std::string>> keys = {
        {"peer-connection",
         {"dataChannelsClosed", "dataChannelsOpened", "dataChannelsAccepted",
          "dataChannelsRequested"}},
        {"data-channel",
         {"bytesReceived", "bytesSent", "dataChannelIdentifier", "label", "messagesReceived",
          "messagesSent", "protocol", "state"}},
        {"transport", {"bytesReceived", "bytesSent"}},
        {"candidate-pair",
         {"localCandidateId",
          "remoteCandidateId",
          "state",
          "nominated",
          "packetsSent",
          "packetsReceived",
          "bytesSent",
          "bytesReceived",
          "lastPacketSentTimestamp",
          "lastPacketReceivedTimestamp",
          "totalRoundTripTime",
          "currentRoundTripTime",
          "availableOutgoingBitrate",
          "availableIncomingBitrate",
          "requestsReceived",
          "requestsSent",
          "responsesReceived",
          "responsesSent",
          "consentRequestsSent",
          "circuitBreakerTriggerCount",
          "consentExpiredTimestamp",
          "firstRequestTimestamp",
          "lastRequestTimestamp",
          "retransmissionsSent"}},
        {"local-candidate",
         {"candidateType", "deleted", "ip", "networkType", "port", "priority", "relayProtocol",
          "url"}},
        {"certificate", {"fingerprint", "fingerprintAlgorithm"}},
        {"remote-candidate",
         {"candidateType", "deleted", "ip", "networkType", "port", "priority", "relayProtocol",
          "url"}},
    };
    auto it = keys.find(type);
    if (it == keys.end()) return {};
    auto out = it->second;
    out.insert({"type", "id", "timestamp"});
    return out;
}

bool has_line(const std::string& sdp, const std::string& line) {
    return sdp.find(line + "\r\n") != std::string::npos;
}

TEST(TwoBridges, NegotiateAndExchangeMessagesOnChannelsFromEachSide) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    EXPECT_EQ(a.id, 1u);
    const auto a_channel = a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
    EXPECT_EQ(a_channel, 2);
    // Not open before the connection exists.
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", 2}, {"data", "early"}})),
              "DataChannel is not opened");

    Json offer = a.ok("rtc_create_offer", {{"iceRestart", false}});
    EXPECT_EQ(offer["type"], "offer");
    Json local = a.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    EXPECT_EQ(local["signaling"], "have-local-offer");
    // The stack writes the candidates gathered so far into the applied offer.
    EXPECT_EQ(local["local"]["type"], "offer");
    EXPECT_EQ(local["local"]["sdp"].get<std::string>().rfind(offer["sdp"].get<std::string>(), 0),
              0u);
    EXPECT_TRUE(local["remote"].is_null());
    EXPECT_EQ(local["transceivers"], Json::array());
    EXPECT_NE(local["gathering"], "new");

    Json remote = b.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    EXPECT_EQ(remote["signaling"], "have-remote-offer");
    EXPECT_TRUE(remote["local"].is_null());
    EXPECT_EQ(remote["gathering"], "new");

    Json answer = b.ok("rtc_create_answer", Json::object());
    const std::string sdp = answer["sdp"];
    EXPECT_TRUE(has_line(sdp, "a=setup:passive")) << sdp;
    EXPECT_FALSE(has_line(sdp, "a=setup:active")) << sdp;
    b.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    Json done = a.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
    EXPECT_EQ(done["signaling"], "stable");
    ASSERT_TRUE(connect(a, b));

    // The remote side numbers the channel from 2^30 and hears of it before it opens.
    auto announced = b.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(announced);
    EXPECT_EQ(dump_json(*announced),
              R"({"channel":1073741824,"kind":"datachannel","label":"chat","ordered":true})");
    ASSERT_TRUE(b.wait_event(
        [](const Json& e) { return e == Json::parse(R"({"channel":1073741824,"kind":"open"})"); }));
    ASSERT_TRUE(a.wait_event(
        [](const Json& e) { return e == Json::parse(R"({"channel":2,"kind":"open"})"); }));

    EXPECT_EQ(a.ok("rtc_send", {{"channel", 2}, {"data", "héllo"}}).is_number_unsigned(), true);
    auto got = b.wait_event(kind_is("message"));
    ASSERT_TRUE(got);
    EXPECT_EQ(dump_json(*got), R"({"channel":1073741824,"data":"héllo","kind":"message"})");
    b.ok("rtc_send", {{"channel", 1073741824u}, {"data", "back"}});
    auto back = a.wait_event(kind_is("message"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["data"], "back");

    // A channel from the answering side.
    const auto b_channel =
        b.ok("rtc_create_data_channel", {{"label", "files"}, {"ordered", false}});
    EXPECT_EQ(b_channel, 2);
    auto theirs = a.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(theirs);
    EXPECT_EQ((*theirs)["channel"], 1073741824u);
    EXPECT_EQ((*theirs)["ordered"], false);
    ASSERT_TRUE(b.wait_event(
        [](const Json& e) { return e == Json::parse(R"({"channel":2,"kind":"open"})"); }));
    b.ok("rtc_send", {{"channel", 2}, {"data", "over unordered"}});
    ASSERT_TRUE(a.wait_event([](const Json& e) {
        return e.value("kind", "") == "message" && e["channel"] == 1073741824u;
    }));

    // The buffered amount falls below the threshold once a large message has left.
    a.ok("rtc_set_low_threshold", {{"channel", 2}, {"threshold", 1024}});
    for (int i = 0; i < 4; ++i)
        a.ok("rtc_send", {{"channel", 2}, {"data", std::string(60000, 'x')}});
    auto low = a.wait_event(kind_is("bufferedlow"));
    ASSERT_TRUE(low);
    EXPECT_EQ((*low)["channel"], 2);
    EXPECT_LE((*low)["amount"].get<std::uint64_t>(), 1024u);

    // Statistics: W3C record types, keys in ascending order, the bridge's channel figures.
    Json stats = a.ok("rtc_get_stats", Json::object());
    std::map<std::string, Json> by_type;
    for (const auto& [key, record] : stats.items()) {
        EXPECT_EQ(record["id"], key);
        EXPECT_TRUE(record["timestamp"].is_number()) << key;
        std::string previous;
        for (const auto& [member, value] : record.items()) {
            EXPECT_LT(previous, member) << key;
            previous = member;
        }
        by_type[record["type"]] = record;
    }
    // Every record has exactly its type's keys, also where webrtcbin writes none of its own.
    for (const auto& [key, record] : stats.items()) {
        auto expected = record_keys(record["type"]);
        ASSERT_FALSE(expected.empty()) << record;
        std::set<std::string> got;
        for (const auto& [member, value] : record.items())
            got.insert(member);
        EXPECT_EQ(got, expected) << record;
    }
    // The transport of a session without media: one transport, the pair that carries it, and
    // its candidates, the remote one being one that b trickled.
    for (const char* type : {"transport", "candidate-pair", "local-candidate", "remote-candidate"})
        EXPECT_TRUE(by_type.count(type)) << type << " " << stats.dump();
    const Json& pair = by_type["candidate-pair"];
    EXPECT_EQ(pair["state"], "succeeded");
    EXPECT_EQ(pair["nominated"], true);
    ASSERT_TRUE(stats.contains(pair.value("localCandidateId", ""))) << pair;
    ASSERT_TRUE(stats.contains(pair.value("remoteCandidateId", ""))) << pair;
    const Json& local_candidate = stats[pair["localCandidateId"].get<std::string>()];
    const Json& remote_candidate = stats[pair["remoteCandidateId"].get<std::string>()];
    EXPECT_EQ(local_candidate["type"], "local-candidate");
    EXPECT_EQ(remote_candidate["type"], "remote-candidate");
    EXPECT_EQ(local_candidate["candidateType"], "host");
    const std::string remote_address = remote_candidate["ip"].get<std::string>() + " " +
                                       std::to_string(remote_candidate["port"].get<unsigned>());
    bool trickled = false;
    for (const Json& e : b.bridge.events(b.events))
        if (e.value("kind", "") == "icecandidate" && !e["candidate"].is_null())
            trickled |= e["candidate"]["candidate"].get<std::string>().find(
                            " " + remote_address + " ") != std::string::npos;
    EXPECT_TRUE(trickled) << remote_address;
    // Both ends' certificates, with the fingerprints that the descriptions carry.
    std::set<std::string> fingerprints;
    for (const auto& [key, record] : stats.items())
        if (record["type"] == "certificate") {
            EXPECT_EQ(record["fingerprintAlgorithm"], "sha-256");
            fingerprints.insert(record["fingerprint"].get<std::string>());
        }
    const auto fingerprint_line = [](const Json& d) {
        const std::string sdp = d["sdp"];
        const auto at = sdp.find("a=fingerprint:sha-256 ");
        if (at == std::string::npos) return std::string();
        return sdp.substr(at + 22, sdp.find("\r\n", at) - at - 22);
    };
    EXPECT_EQ(fingerprints,
              (std::set<std::string>{fingerprint_line(offer), fingerprint_line(answer)}));
    ASSERT_TRUE(by_type.count("peer-connection")) << stats.dump();
    const Json& pc = by_type["peer-connection"];
    EXPECT_EQ(pc["dataChannelsRequested"], 1);
    EXPECT_EQ(pc["dataChannelsAccepted"], 1);
    EXPECT_EQ(pc["dataChannelsOpened"], 2);
    EXPECT_EQ(pc["dataChannelsClosed"], 0);
    ASSERT_TRUE(by_type.count("data-channel")) << stats.dump();
    bool chat = false;
    for (const auto& [key, record] : stats.items()) {
        if (record["type"] != "data-channel" || record["label"] != "chat") continue;
        chat = true;
        EXPECT_EQ(record["messagesSent"], 5);
        EXPECT_EQ(record["messagesReceived"], 1);
        EXPECT_EQ(record["state"], "open");
        EXPECT_EQ(record["bytesSent"], 240000 + 6);
        EXPECT_EQ(record["protocol"], "");
        EXPECT_TRUE(record["dataChannelIdentifier"].is_number()) << record;
    }
    EXPECT_TRUE(chat) << stats.dump();

    // Closing a channel on one side closes it on the other.
    const auto record_of = [](const Json& report, const std::string& label) -> std::string {
        for (const auto& [key, record] : report.items())
            if (record["type"] == "data-channel" && record["label"] == label) return key;
        return {};
    };
    const std::string files_record = record_of(stats, "files");
    a.ok("rtc_close_channel", {{"channel", 2}});
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", 2}, {"data", "x"}})), "closed");
    ASSERT_TRUE(b.wait_event([](const Json& e) {
        return e.value("kind", "") == "close" && e["channel"] == 1073741824u;
    }));
    // A channel's record keeps its id when a channel made before it is gone.
    Json later;
    eventually(
        [&] { return record_of(later = a.ok("rtc_get_stats", Json::object()), "chat").empty(); });
    EXPECT_EQ(record_of(later, "chat"), "");
    EXPECT_EQ(record_of(later, "files"), files_record);

    EXPECT_TRUE(a.ok("rtc_close", Json::object()).is_null());
    EXPECT_TRUE(b.ok("rtc_close", Json::object()).is_null());
    EXPECT_EQ(error_of(a.call("rtc_get_stats", Json::object())), "closed");
}

} // namespace
} // namespace vexil::testing

namespace vexil::testing {
namespace {

constexpr std::uint32_t kFirstRemote = 1073741824u;

Json state_event_json(const char* state) {
    return {{"kind", "connection"}, {"state", state}};
}

std::string line_value(const Json& description, const std::string& prefix) {
    const std::string sdp = description["sdp"];
    const auto at = sdp.find("\r\n" + prefix);
    if (at == std::string::npos) return {};
    const auto start = at + 2 + prefix.size();
    return sdp.substr(start, sdp.find("\r\n", start) - start);
}

// A message sent on `from`'s channel arrives on `to` as the n-th message event.
bool round_trip(Peer& from, std::uint32_t channel, Peer& to, const std::string& text) {
    from.ok("rtc_send", {{"channel", channel}, {"data", text}});
    return to
        .wait_event(
            [&](const Json& e) { return e.value("kind", "") == "message" && e["data"] == text; })
        .has_value();
}

TEST(TwoBridges, IceRestartFromEitherSideKeepsTheSessionGoing) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
    negotiate(a, b);
    ASSERT_TRUE(connect(a, b));
    ASSERT_TRUE(b.wait_event(kind_is("open")));
    ASSERT_TRUE(round_trip(a, 2, b, "before"));

    Json plain = a.ok("rtc_create_offer", {{"iceRestart", false}});
    Json restarted = a.ok("rtc_create_offer", {{"iceRestart", true}});
    EXPECT_NE(line_value(restarted, "a=ice-ufrag:"), line_value(plain, "a=ice-ufrag:"));
    EXPECT_NE(line_value(restarted, "a=ice-pwd:"), line_value(plain, "a=ice-pwd:"));
    EXPECT_GE(line_value(restarted, "a=ice-pwd:").size(), 22u);

    // Restarted from the offering side, then from the answering side (which offers this time).
    const std::size_t before = a.bridge.events(a.events).size();
    a.ok("rtc_set_description", {{"remote", false}, {"description", restarted}});
    b.ok("rtc_set_description", {{"remote", true}, {"description", restarted}});
    Json answer = b.ok("rtc_create_answer", Json::object());
    b.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    a.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
    relay_candidates(a, b);
    relay_candidates(b, a);
    // The offering side hands its candidates on again, ending with the end of candidates.
    auto later = a.bridge.events(a.events);
    ASSERT_GT(later.size(), before);
    EXPECT_TRUE(std::any_of(later.begin() + before, later.end(), [](const Json& e) {
        return e.value("kind", "") == "icecandidate" && e["candidate"].is_null();
    }));
    ASSERT_TRUE(round_trip(a, 2, b, "after the first restart"));

    negotiate(b, a, true);
    relay_candidates(a, b);
    relay_candidates(b, a);
    ASSERT_TRUE(round_trip(b, 1073741824u, a, "after the second restart"));
    for (Peer* p : {&a, &b})
        for (const Json& e : p->bridge.events(p->events))
            EXPECT_NE(e, state_event_json("failed")) << "connection failed on " << p->events;
}

TEST(TwoBridges, AtMostFourRemoteChannelsTheFifthClosedSilently) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    // A local channel of a's does not count towards its four remote ones.
    a.ok("rtc_create_data_channel", {{"label", "local"}, {"ordered", true}});
    b.ok("rtc_create_data_channel", {{"label", "c0"}, {"ordered", true}});
    negotiate(a, b);
    ASSERT_TRUE(connect(a, b));
    std::vector<std::uint32_t> mine{2};
    for (int i = 1; i < 5; ++i)
        mine.push_back(b.ok("rtc_create_data_channel",
                            {{"label", "c" + std::to_string(i)}, {"ordered", true}}));
    const auto announced = [&] {
        std::vector<Json> out;
        for (const Json& e : a.bridge.events(a.events))
            if (e.value("kind", "") == "datachannel") out.push_back(e);
        return out;
    };
    // webrtcbin announces the channels in an order of its own: the one refused is whichever
    // was announced fifth, and b hears "close" for it.
    const auto closed_on_b = [&]() -> std::optional<std::uint32_t> {
        for (const Json& e : b.bridge.events(b.events))
            if (e.value("kind", "") == "close") return e["channel"].get<std::uint32_t>();
        return std::nullopt;
    };
    eventually([&] { return announced().size() == 4 && closed_on_b(); });
    auto seen = announced();
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_TRUE(closed_on_b());
    std::set<std::uint32_t> ids;
    std::set<std::string> labels;
    for (const Json& e : seen) {
        ids.insert(e["channel"].get<std::uint32_t>());
        labels.insert(e["label"].get<std::string>());
    }
    EXPECT_EQ(ids, (std::set<std::uint32_t>{kFirstRemote, kFirstRemote + 1, kFirstRemote + 2,
                                            kFirstRemote + 3}));
    for (int i = 0; i < 5; ++i) {
        if (!labels.count("c" + std::to_string(i))) {
            EXPECT_EQ(*closed_on_b(), mine[i]);
        }
    }

    // Once one of the four has closed, the next gets the id after the refused one's.
    const std::string first_label = seen[0]["label"];
    const std::uint32_t first_id = seen[0]["channel"];
    b.ok("rtc_close_channel", {{"channel", mine[std::stoi(first_label.substr(1))]}});
    ASSERT_TRUE(a.wait_event(
        [&](const Json& e) { return e.value("kind", "") == "close" && e["channel"] == first_id; }));
    // The close handler forgets the channel just after sending "close": wait until it has.
    ASSERT_TRUE(eventually([&] {
        return error_of(a.call("rtc_send", {{"channel", first_id}, {"data", "x"}})) == "closed";
    }));
    b.ok("rtc_create_data_channel", {{"label", "late"}, {"ordered", true}});
    ASSERT_TRUE(a.wait_event([&](const Json& e) {
        return e.value("kind", "") == "datachannel" && e["label"] == "late";
    }));
    EXPECT_EQ(announced().back()["channel"], kFirstRemote + 5);
}

// Each message of a connection's pipeline holds its source: one kept after the bus is done with
// it keeps the closed connection's elements, its sockets and its ICE agent's thread.
TEST(TwoBridges, ClosedConnectionsGiveBackTheirDescriptors) {
    BridgeDriver left, right;
    const auto session = [&](std::uint32_t events) {
        Peer a{left, left.create(events), events};
        Peer b{right, right.create(events), events};
        a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
        negotiate(a, b);
        ASSERT_TRUE(connect(a, b));
        a.ok("rtc_close", Json::object());
        b.ok("rtc_close", Json::object());
    };
    session(1); // GStreamer's own pools and the bridges' stock of webrtcbins start here.
    const std::size_t baseline = open_descriptors();
    for (std::uint32_t i = 2; i < 6; ++i)
        session(i);
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST(TwoBridges, ClosedConnectionsLeaveNoThreadBehind) {
    BridgeDriver left, right;
    const auto session = [&] {
        Peer a{left, left.create(1), 1};
        Peer b{right, right.create(2), 2};
        a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
        negotiate(a, b);
        ASSERT_TRUE(connect(a, b));
        a.ok("rtc_close", Json::object());
        b.ok("rtc_close", Json::object());
    };
    session(); // GStreamer's own pools start with the first session and stay.
    const std::size_t baseline = thread_count();
    for (int i = 0; i < 3; ++i)
        session();
    EXPECT_TRUE(eventually([&] { return thread_count() <= baseline; }))
        << thread_count() << " threads, " << baseline << " after the first session";
}

} // namespace
} // namespace vexil::testing

namespace vexil::testing {
namespace {

constexpr std::uint32_t kRemoteChannel = 1073741824u;

// Two connected bridges with the channel "chat" that a opened (2 on a, 2^30 on b), open on both.
struct ChatPair {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};

    bool up() {
        a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
        negotiate(a, b);
        if (!connect(a, b)) return false;
        const auto open = [](std::uint32_t channel) {
            return [channel](const Json& e) {
                return e.value("kind", "") == "open" && e["channel"] == channel;
            };
        };
        return a.wait_event(open(2)).has_value() && b.wait_event(open(kRemoteChannel));
    }
};

// Texts that webrtcbin on its own cuts at a zero byte, or cannot send at all (the empty one
// closed the channel on both sides), arrive as they were sent, in order, both ways.
TEST(TwoBridges, EmptyTextsAndTextsHoldingZeroBytesArriveWhole) {
    ChatPair c;
    ASSERT_TRUE(c.up());
    const std::vector<std::string> texts = {"", std::string("a\0b", 3), std::string(1, '\0'), "",
                                            "after"};
    const std::pair<Peer*, std::uint32_t> from_a{&c.a, 2}, from_b{&c.b, kRemoteChannel};
    for (const auto& [from, to] : {std::pair{from_a, from_b}, std::pair{from_b, from_a}}) {
        for (const std::string& text : texts)
            EXPECT_TRUE(from.first->ok("rtc_send", {{"channel", from.second}, {"data", text}})
                            .is_number_unsigned());
        ASSERT_TRUE(wait_count(*to.first, "message", texts.size()));
        const auto got = events_of_kind(*to.first, "message");
        ASSERT_EQ(got.size(), texts.size());
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(got[i],
                      (Json{{"channel", to.second}, {"data", texts[i]}, {"kind", "message"}}))
                << i;
    }
    for (Peer* p : {&c.a, &c.b})
        EXPECT_TRUE(events_of_kind(*p, "close").empty());
}

// At threshold 0 each message takes the amount above the threshold and its leaving brings it
// back: 200 single sends give 200 "bufferedlow", each before the next send, also where the
// message left before rtc_send answered (webrtcbin's own signal came then before anyone waited
// for it).
TEST(TwoBridges, EachMessageAtThresholdZeroIsReportedOnceItHasLeft) {
    ChatPair c;
    ASSERT_TRUE(c.up());
    c.a.ok("rtc_set_low_threshold", {{"channel", 2}, {"threshold", 0}});
    for (std::size_t i = 1; i <= 200; ++i) {
        c.a.ok("rtc_send", {{"channel", 2}, {"data", "x"}});
        ASSERT_TRUE(wait_count(c.a, "bufferedlow", i)) << "send " << i;
    }
    // b answers once it has every message: a late report of a's would come before the answer.
    ASSERT_TRUE(wait_count(c.b, "message", 200));
    c.b.ok("rtc_send", {{"channel", kRemoteChannel}, {"data", "all here"}});
    ASSERT_TRUE(wait_count(c.a, "message", 1));
    const auto reports = events_of_kind(c.a, "bufferedlow");
    ASSERT_EQ(reports.size(), 200u);
    for (const Json& r : reports)
        EXPECT_EQ(r, (Json{{"amount", 0}, {"channel", 2}, {"kind", "bufferedlow"}}));
}

// "bufferedlow" comes only where a send took the buffered amount above the threshold (the
// amount before it plus its size), once the amount has fallen back to it; an empty send and
// sends that keep the amount at or below the threshold are followed by none.
struct LowCase {
    const char* name;
    std::uint64_t threshold;
    std::vector<std::size_t> sizes;
    std::size_t reports;
};

void PrintTo(const LowCase& c, std::ostream* os) {
    *os << c.name;
}

class TwoBridgesLow : public ::testing::TestWithParam<LowCase> {};

TEST_P(TwoBridgesLow, ReportedOnlyAfterTheAmountWasAboveTheThreshold) {
    const LowCase& low = GetParam();
    ChatPair c;
    ASSERT_TRUE(c.up());
    c.a.ok("rtc_set_low_threshold", {{"channel", 2}, {"threshold", low.threshold}});
    for (std::size_t size : low.sizes)
        c.a.ok("rtc_send", {{"channel", 2}, {"data", std::string(size, 'y')}});
    ASSERT_TRUE(wait_count(c.a, "bufferedlow", low.reports));
    ASSERT_TRUE(wait_count(c.b, "message", low.sizes.size()));
    c.b.ok("rtc_send", {{"channel", kRemoteChannel}, {"data", "all here"}});
    ASSERT_TRUE(wait_count(c.a, "message", 1));
    const auto reports = events_of_kind(c.a, "bufferedlow");
    EXPECT_EQ(reports.size(), low.reports);
    for (const Json& r : reports)
        EXPECT_LE(r["amount"].get<std::uint64_t>(), low.threshold) << r;
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoBridgesLow,
                         ::testing::Values(LowCase{"EmptyTextsAtThresholdZero", 0, {0, 0, 0}, 0},
                                           LowCase{"ExactlyAtTheThreshold", 1000, {1000}, 0},
                                           LowCase{"BelowTheThresholdAllTogether", 1 << 20,
                                                   std::vector<std::size_t>(50, 1000), 0},
                                           LowCase{"OneByteAboveTheThreshold", 1000, {1001}, 1},
                                           LowCase{"EmptyTextAfterOneAbove", 1000, {1001, 0}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vexil::testing
