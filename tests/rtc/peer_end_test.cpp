// How a connection hears that its peer has gone, as a browser would: a peer that closes its
// connection closes this side's data channels at once; a peer that dies without a word (its
// process killed) is reported "disconnected" a few seconds after its last packet and "failed"
// about half a minute later, while a live idle peer beside it stays "connected". Peers are
// another bridge in the test process, a bridge in a process of its own, and headless Chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "rtc/bridge_driver.hpp"
#include "rtc/bridge_process.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/browser_signalling.hpp"
#include "rtc/events.hpp"

namespace vexil::testing {
namespace {

EventMatch is_event(Json expected) {
    return [expected](const Json& e) { return e == expected; };
}

Json connection_event(const char* state) {
    return {{"kind", "connection"}, {"state", state}};
}

// The index of the first event that matches, or the number of events when none does.
std::size_t first_index(const std::vector<Json>& events, const Json& expected) {
    return std::find(events.begin(), events.end(), expected) - events.begin();
}

// The connection and ICE states the connection reported, in order.
std::vector<std::string> states_of(Peer& p, const char* kind) {
    std::vector<std::string> out;
    for (const Json& e : p.bridge.events(p.events))
        if (e.value("kind", "") == kind) out.push_back(e["state"]);
    return out;
}

// Connects the pair with a channel from each side, each open at both ends; the id of a's.
std::uint32_t connect_with_channels(Peer& a, Peer& b) {
    const std::uint32_t mine =
        a.ok("rtc_create_data_channel", {{"label", "from-a"}, {"ordered", true}});
    negotiate(a, b);
    EXPECT_TRUE(connect(a, b));
    const std::uint32_t theirs =
        b.ok("rtc_create_data_channel", {{"label", "from-b"}, {"ordered", true}});
    for (auto [p, own] : {std::pair{&a, mine}, std::pair{&b, theirs}})
        for (std::uint32_t channel : {own, rtc::kFirstRemoteChannel})
            EXPECT_TRUE(p->wait_event(is_event({{"channel", channel}, {"kind", "open"}})))
                << "channel " << channel << " on " << p->events;
    return mine;
}

TEST(PeerEnd, ACloseClosesThePeersChannelsBeforeItsConnectionCouldNotice) {
    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
    ASSERT_EQ(connect_with_channels(a, b), 2u);
    ASSERT_FALSE(::testing::Test::HasFailure());

    b.ok("rtc_close", Json::object());
    for (std::uint32_t channel : {2u, rtc::kFirstRemoteChannel})
        ASSERT_TRUE(a.wait_event(is_event({{"channel", channel}, {"kind", "close"}})))
            << "channel " << channel;
    // The channels closed on the peer's word, not on a silence that a lost peer also makes.
    const auto events = a.bridge.events(a.events);
    EXPECT_LT(first_index(events, {{"channel", 2u}, {"kind", "close"}}),
              first_index(events, connection_event("disconnected")));
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", 2}, {"data", "x"}})), "closed");
    EXPECT_EQ(error_of(a.call("rtc_send", {{"channel", rtc::kFirstRemoteChannel}, {"data", "x"}})),
              "closed");
    // Each closed once.
    EXPECT_EQ(std::count(events.begin(), events.end(), Json{{"channel", 2u}, {"kind", "close"}}),
              1);
}

TEST(PeerEnd, AKilledPeerIsDisconnectedThenFailedWhileAnIdleLiveOneStaysConnected) {
    BridgeDriver here, beside;
    BridgeProcess doomed;
    Peer to_doomed{here, here.create(1), 1};
    Peer far{doomed, doomed.create(1), 1};
    Peer to_live{here, here.create(2), 2};
    Peer live{beside, beside.create(1), 1};
    connect_with_channels(to_doomed, far);
    const std::uint32_t live_channel = connect_with_channels(to_live, live);
    ASSERT_FALSE(::testing::Test::HasFailure());

    doomed.kill();
    ASSERT_TRUE(to_doomed.wait_event(state_is("connection", "disconnected")))
        << dump_json(to_doomed.bridge.events(to_doomed.events));
    ASSERT_TRUE(to_doomed.wait_event(state_is("connection", "failed")));
    EXPECT_EQ(states_of(to_doomed, "connection"),
              (std::vector<std::string>{"connecting", "connected", "disconnected", "failed"}));
    EXPECT_EQ(states_of(to_doomed, "ice"),
              (std::vector<std::string>{"checking", "connected", "disconnected", "failed"}));
    // A failed connection still answers its commands until it is closed.
    EXPECT_FALSE(to_doomed.ok("rtc_get_stats", Json::object()).empty());

    // The live pair was idle all that half minute: its keepalives kept it connected.
    for (Peer* p : {&to_live, &live})
        EXPECT_EQ(states_of(*p, "connection"),
                  (std::vector<std::string>{"connecting", "connected"}))
            << "on " << p->events;
    to_live.ok("rtc_send", {{"channel", live_channel}, {"data", "still here"}});
    EXPECT_TRUE(live.wait_event([](const Json& e) { return e.value("data", "") == "still here"; }));
}

TEST(PeerEnd, TheBrowsersCloseAndItsDeathReachTheBridgeAsInABrowser) {
    BridgeDriver bridge;
    BrowserPeer closing(RTC_BROWSER_PEER), killed(RTC_BROWSER_PEER);
    Peer to_closing{bridge, bridge.create(1), 1};
    Peer to_killed{bridge, bridge.create(2), 2};
    std::map<Peer*, std::uint32_t> channel_of;
    for (auto [peer, page] : {std::pair{&to_closing, &closing}, std::pair{&to_killed, &killed}}) {
        channel_of[peer] =
            peer->ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}});
        bridge_offers(*peer, *page);
        Signalling signalling{*peer, *page};
        ASSERT_TRUE(signalling.connected("chat")) << signalling.story();
        ASSERT_TRUE(peer->wait_event(is_event({{"channel", channel_of[peer]}, {"kind", "open"}})));
    }

    closing.call("close");
    const Json closed = {{"channel", channel_of[&to_closing]}, {"kind", "close"}};
    ASSERT_TRUE(to_closing.wait_event(is_event(closed)));
    const auto events = bridge.events(to_closing.events);
    EXPECT_LT(first_index(events, closed), first_index(events, connection_event("disconnected")));

    killed.kill();
    ASSERT_TRUE(to_killed.wait_event(state_is("connection", "disconnected")));
    ASSERT_TRUE(to_killed.wait_event(state_is("connection", "failed")));
    EXPECT_EQ(states_of(to_killed, "connection"),
              (std::vector<std::string>{"connecting", "connected", "disconnected", "failed"}));
}

} // namespace
} // namespace vexil::testing
