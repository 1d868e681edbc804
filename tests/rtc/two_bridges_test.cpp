// Two bridges in one process negotiating over the test's private network: the steps of a
// negotiation, channels and their messages both ways, ICE restarts, the limit of remote channels,
// "bufferedlow", and what closed connections give back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "rtc/process_counts.hpp"
#include "rtc/two_bridges.hpp"

namespace vexil::testing {
namespace {

bool has_line(const std::string& sdp, const std::string& line) {
    return sdp.find(line + "\r\n") != std::string::npos;
}

TEST_F(TwoBridges, ConnectionsAndChannelsShareOneSequenceAndAChannelRefusesSendsUntilOpen) {
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}}), kChat);
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", kChat}, {"data", "early"}})),
              "DataChannel is not opened");
}

TEST_F(TwoBridges, EachNegotiationStepAnswersWithItsSignallingDescriptionsAndGathering) {
    a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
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
    EXPECT_TRUE(connect(a, b));
}

TEST_F(ConnectedChat, ThePeerHearsOfTheChannelNumberedFromTwoToTheThirty) {
    auto announced = b.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(announced);
    EXPECT_EQ(dump_json(*announced),
              R"({"channel":1073741824,"kind":"datachannel","label":"chat","ordered":true})");
}

TEST_F(ConnectedChat, MessagesCrossTheChannelBothWays) {
    EXPECT_TRUE(a.ok("rtc_send", {{"channel", kChat}, {"data", "héllo"}}).is_number_unsigned());
    auto got = b.wait_event(kind_is("message"));
    ASSERT_TRUE(got);
    EXPECT_EQ(dump_json(*got), R"({"channel":1073741824,"data":"héllo","kind":"message"})");
    b.ok("rtc_send", {{"channel", kRemoteChat}, {"data", "back"}});
    auto back = a.wait_event(kind_is("message"));
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["data"], "back");
}

TEST_F(ConnectedChat, AnUnorderedChannelFromTheAnsweringSideOpensAndCarriesMessages) {
    const auto theirs = open_files_from_b();
    ASSERT_TRUE(theirs);
    EXPECT_EQ((*theirs)["channel"], kRemoteChat);
    EXPECT_EQ((*theirs)["ordered"], false);
    b.ok("rtc_send", {{"channel", 2}, {"data", "over unordered"}});
    EXPECT_TRUE(a.wait_event(event_is("message", kRemoteChat)));
}

TEST_F(ConnectedChat, TheBufferedAmountFallsBelowTheThresholdOnceLargeMessagesHaveLeft) {
    ASSERT_TRUE(send_four_large());
    // b answers once it has every message: a late report of a's would come before the answer.
    b.ok("rtc_send", {{"channel", kRemoteChat}, {"data", "drained"}});
    ASSERT_TRUE(a.wait_event(kind_is("message")));
    const auto reports = events_of_kind(a, "bufferedlow");
    ASSERT_FALSE(reports.empty());
    for (const Json& r : reports)
        EXPECT_EQ(r["channel"], kChat) << r;
    // A report carries the amount buffered when it is sent, which holds the sends made after the
    // fall it reports; the last report comes once every send has left.
    EXPECT_LE(reports.back()["amount"].get<std::uint64_t>(), 1024u) << reports.back();
}

TEST_F(ConnectedChat, ClosingAChannelClosesItOnThePeerAndRefusesItsSends) {
    a.ok("rtc_close_channel", {{"channel", kChat}});
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", kChat}, {"data", "x"}})), "closed");
    EXPECT_TRUE(b.wait_event(event_is("close", kRemoteChat)));
}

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

TEST_F(ConnectedChat, IceRestartFromEitherSideKeepsTheSessionGoing) {
    ASSERT_TRUE(round_trip(a, kChat, b, "before"));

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
    ASSERT_TRUE(round_trip(a, kChat, b, "after the first restart"));

    negotiate(b, a, true);
    relay_candidates(a, b);
    relay_candidates(b, a);
    ASSERT_TRUE(round_trip(b, kRemoteChat, a, "after the second restart"));
    for (Peer* p : {&a, &b})
        for (const Json& e : p->bridge.events(p->events))
            EXPECT_NE(e, state_event_json("failed")) << "connection failed on " << p->events;
}

TEST_F(TwoBridges, AtMostFourRemoteChannelsTheFifthClosedSilently) {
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

// One connection on each bridge, with events on those channels, negotiated, connected and closed.
void connected_session(BridgeDriver& left, BridgeDriver& right, std::uint32_t a_events,
                       std::uint32_t b_events) {
    Peer a{left, left.create(a_events), a_events};
    Peer b{right, right.create(b_events), b_events};
    a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    negotiate(a, b);
    ASSERT_TRUE(connect(a, b));
    a.ok("rtc_close", Json::object());
    b.ok("rtc_close", Json::object());
}

// Each message of a connection's pipeline holds its source: one kept after the bus is done with
// it keeps the closed connection's elements, its sockets and its ICE agent's thread.
TEST(TwoBridgesTeardown, ClosedConnectionsGiveBackTheirDescriptors) {
    BridgeDriver left, right;
    // GStreamer's own pools and the bridges' stock of webrtcbins start here.
    ASSERT_NO_FATAL_FAILURE(connected_session(left, right, 1, 1));
    const std::size_t baseline = open_descriptors();
    for (std::uint32_t i = 2; i < 6; ++i)
        ASSERT_NO_FATAL_FAILURE(connected_session(left, right, i, i));
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST(TwoBridgesTeardown, ClosedConnectionsLeaveNoThreadBehind) {
    BridgeDriver left, right;
    // GStreamer's own pools start with the first session and stay.
    ASSERT_NO_FATAL_FAILURE(connected_session(left, right, 1, 2));
    const std::size_t baseline = thread_count();
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(connected_session(left, right, 1, 2));
    EXPECT_TRUE(eventually([&] { return thread_count() <= baseline; }))
        << thread_count() << " threads, " << baseline << " after the first session";
}

// Texts that webrtcbin on its own cuts at a zero byte, or cannot send at all (the empty one
// closed the channel on both sides), arrive as they were sent, in order, both ways.
TEST_F(ConnectedChat, EmptyTextsAndTextsHoldingZeroBytesArriveWhole) {
    const std::vector<std::string> texts = {"", std::string("a\0b", 3), std::string(1, '\0'), "",
                                            "after"};
    const std::pair<Peer*, std::uint32_t> from_a{&a, kChat}, from_b{&b, kRemoteChat};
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
    for (Peer* p : {&a, &b})
        EXPECT_TRUE(events_of_kind(*p, "close").empty());
}

// At threshold 0 each message takes the amount above the threshold and its leaving brings it
// back: 200 single sends give 200 "bufferedlow", each before the next send, also where the
// message left before rtc_send answered (webrtcbin's own signal came then before anyone waited
// for it).
TEST_F(ConnectedChat, EachMessageAtThresholdZeroIsReportedOnceItHasLeft) {
    a.ok("rtc_set_low_threshold", {{"channel", kChat}, {"threshold", 0}});
    for (std::size_t i = 1; i <= 200; ++i) {
        a.ok("rtc_send", {{"channel", kChat}, {"data", "x"}});
        ASSERT_TRUE(wait_count(a, "bufferedlow", i)) << "send " << i;
    }
    // b answers once it has every message: a late report of a's would come before the answer.
    ASSERT_TRUE(wait_count(b, "message", 200));
    b.ok("rtc_send", {{"channel", kRemoteChat}, {"data", "all here"}});
    ASSERT_TRUE(wait_count(a, "message", 1));
    const auto reports = events_of_kind(a, "bufferedlow");
    ASSERT_EQ(reports.size(), 200u);
    for (const Json& r : reports)
        EXPECT_EQ(r, (Json{{"amount", 0}, {"channel", kChat}, {"kind", "bufferedlow"}}));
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

class TwoBridgesLow : public ConnectedChat, public ::testing::WithParamInterface<LowCase> {};

TEST_P(TwoBridgesLow, ReportedOnlyAfterTheAmountWasAboveTheThreshold) {
    const LowCase& low = GetParam();
    a.ok("rtc_set_low_threshold", {{"channel", kChat}, {"threshold", low.threshold}});
    for (std::size_t size : low.sizes)
        a.ok("rtc_send", {{"channel", kChat}, {"data", std::string(size, 'y')}});
    ASSERT_TRUE(wait_count(a, "bufferedlow", low.reports));
    ASSERT_TRUE(wait_count(b, "message", low.sizes.size()));
    b.ok("rtc_send", {{"channel", kRemoteChat}, {"data", "all here"}});
    ASSERT_TRUE(wait_count(a, "message", 1));
    const auto reports = events_of_kind(a, "bufferedlow");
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
