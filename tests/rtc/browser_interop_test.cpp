// The bridge against headless Chromium, signalling through the test, in the test's private
// network: either side offering, data-channel messages both ways, an ICE restart that the
// browser starts, and closing.
#include <gtest/gtest.h>

#include "rtc/bridge_driver.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/browser_signalling.hpp"

namespace vexil::testing {
namespace {

// The matcher copies value but keeps member as a bare pointer, so the name must outlive it; the
// tests pass string literals. contains() runs before e[member] because a const object cannot gain
// a missing key: a binary message has no "data" to look up.
EventMatch message_on(std::uint32_t channel, const char* member, Json value) {
    return [=](const Json& e) {
        return e.value("kind", "") == "message" && e["channel"] == channel && e.contains(member) &&
               e[member] == value;
    };
}

// A page message without a "data" member reads as empty text here, so passing "" for data would
// match that one too.
std::function<bool(const Json&)> page_message(const std::string& label, const std::string& data) {
    return [=](const Json& e) {
        return e.value("type", "") == "message" && e["label"] == label &&
               e.value("data", "") == data;
    };
}

// A bridge connection that offers the page a channel (id 2) and is connected to it.
struct BridgeChannel {
    // Members are built in this order and destroyed in reverse: peer refers to bridge and takes
    // its id from bridge.create(1), and signalling is built from peer and page.
    BridgeDriver bridge;
    BrowserPeer page{RTC_BROWSER_PEER};
    Peer peer{bridge, bridge.create(1), 1};
    Signalling signalling{peer, page};

    // The channel is created before the offer, so that the offer has a data section to negotiate.
    bool up(const std::string& label) {
        peer.ok("rtc_create_data_channel", {{"label", label}, {"ordered", true}});
        bridge_offers(peer, page);
        return signalling.connected(label);
    }
};

TEST(BrowserInterop, BridgeOffersAndMessagesGoBothWays) {
    BridgeChannel c;
    ASSERT_TRUE(c.up("from-bridge")) << c.signalling.story();
    auto& page = c.page;
    auto& peer = c.peer;

    peer.ok("rtc_send", {{"channel", 2}, {"data", "to the page"}});
    EXPECT_TRUE(page.wait_event(page_message("from-bridge", "to the page")));
    page.call("send", {{"label", "from-bridge"}, {"data", "to the bridge"}});
    EXPECT_TRUE(peer.wait_event(message_on(2, "data", "to the bridge")));
    // The bytes come back under "binary" as an array of numbers; 0 and 255 are the ends of the
    // byte range, so a signed conversion would fail the match.
    page.call("sendBinary", {{"label", "from-bridge"}, {"bytes", {0, 127, 255}}});
    EXPECT_TRUE(peer.wait_event(message_on(2, "binary", {0, 127, 255})));

    // A channel that the page opens on the running connection.
    page.call("channel", {{"label", "from-page"}});
    // wait_event searches the channel's history from its start and returns the first match, so
    // this also requires that no other channel was announced before the page's.
    auto announced = peer.wait_event(kind_is("datachannel"));
    ASSERT_TRUE(announced);
    EXPECT_EQ((*announced)["label"], "from-page");
    EXPECT_EQ((*announced)["channel"], 1073741824u);
    ASSERT_TRUE(peer.wait_event([](const Json& e) {
        return e == Json{{"channel", 1073741824u}, {"kind", "open"}};
    }));
    peer.ok("rtc_send", {{"channel", 1073741824u}, {"data", "on the page's channel"}});
    EXPECT_TRUE(page.wait_event(page_message("from-page", "on the page's channel")));

    // The page closes the bridge's channel; the bridge hears of it and forgets it.
    page.call("closeChannel", {{"label", "from-bridge"}});
    // The close must be seen before the next send, which expects "closed" and could otherwise run
    // while the channel is still open.
    EXPECT_TRUE(peer.wait_event([](const Json& e) {
        return e == Json{{"channel", 2}, {"kind", "close"}};
    }));
    // Uses call, not ok, because ok fails the test on a rejection.
    EXPECT_EQ(error_of(peer.call("rtc_send", {{"channel", 2}, {"data", "x"}})), "closed");
    EXPECT_TRUE(peer.ok("rtc_close", Json::object()).is_null());
}

TEST(BrowserInterop, BrowserOffersTheBridgeAnswersPassiveAndFollowsARestart) {
    BridgeDriver bridge;
    BrowserPeer page(RTC_BROWSER_PEER);
    Peer peer{bridge, bridge.create(1), 1};
    page.call("create");
    page.call("channel", {{"label", "chat"}});
    Json offer = page.call("offer");
    peer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    Json answer = peer.ok("rtc_create_answer", Json::object());
    EXPECT_NE(answer["sdp"].get<std::string>().find("a=setup:passive"), std::string::npos);
    peer.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    page.call("remote", {{"description", answer}});
    Signalling signalling{peer, page};
    ASSERT_TRUE(signalling.connected("chat")) << signalling.story();
    // The answer's a=setup:passive leaves the active role to the offerer, so the page must start
    // the DTLS handshake as client.
    EXPECT_EQ(page.call("dtlsRole"), "client");
    ASSERT_TRUE(peer.wait_event([](const Json& e) {
        return e == Json{{"channel", 1073741824u}, {"kind", "open"}};
    }));
    page.call("send", {{"label", "chat"}, {"data", "hello bridge"}});
    EXPECT_TRUE(peer.wait_event(message_on(1073741824u, "data", "hello bridge")));

    // The browser restarts ICE; the bridge's answer keeps it passive and the channel alive.
    Json restart = page.call("offer", {{"iceRestart", true}});
    peer.ok("rtc_set_description", {{"remote", true}, {"description", restart}});
    Json again = peer.ok("rtc_create_answer", Json::object());
    EXPECT_NE(again["sdp"].get<std::string>().find("a=setup:passive"), std::string::npos);
    peer.ok("rtc_set_description", {{"remote", false}, {"description", again}});
    page.call("remote", {{"description", again}});
    int tries = 0;
    EXPECT_TRUE(signalling.until([&] {
        for (const Json& e : page.events())
            if (e.value("data", "") == "after the restart") return true;
        // Sends on the 1st, 11th, 21st check and so on, until one copy shows up at the page. A
        // send that is refused meanwhile is ignored and simply tried again.
        if (tries++ % 10 == 0)
            (void)peer.call("rtc_send", {{"channel", 1073741824u}, {"data", "after the restart"}});
        return false;
    })) << signalling.story();
    // The text differs from the earlier "hello bridge" because wait_event also sees old events and
    // would accept a repeat at once.
    page.call("send", {{"label", "chat"}, {"data", "back after the restart"}});
    EXPECT_TRUE(peer.wait_event(message_on(1073741824u, "data", "back after the restart")));

    page.call("close");
    EXPECT_TRUE(peer.ok("rtc_close", Json::object()).is_null());
}

// Empty messages of both kinds and texts holding U+0000 arrive as they were sent, both ways, on
// a channel that stays open: RFC 8831's "empty" payload ids for the empty ones.
TEST(BrowserInterop, EmptyMessagesAndZeroBytesArriveAsSent) {
    BridgeChannel c;
    ASSERT_TRUE(c.up("chat")) << c.signalling.story();
    auto& page = c.page;
    auto& peer = c.peer;
    // The explicit length 3 keeps the zero byte and the "b"; built from the literal alone, the
    // string would end after "a".
    const std::string zero("a\0b", 3);

    // The channel is ordered, so once "last" has arrived the two messages before it must have
    // arrived too, and the count below is final.
    for (const std::string& text : {std::string(), zero, std::string("last")})
        peer.ok("rtc_send", {{"channel", 2}, {"data", text}});
    ASSERT_TRUE(page.wait_event(page_message("chat", "last")));
    std::vector<Json> on_page;
    for (const Json& e : page.events())
        if (e.value("type", "") == "message") on_page.push_back(e);
    ASSERT_EQ(on_page.size(), 3u);
    // Whole objects are compared, so the empty message must carry "data" as "" and not lack it.
    EXPECT_EQ(on_page[0], (Json{{"type", "message"}, {"label", "chat"}, {"data", ""}}));
    EXPECT_EQ(on_page[1], (Json{{"type", "message"}, {"label", "chat"}, {"data", zero}}));

    page.call("send", {{"label", "chat"}, {"data", ""}});
    // An empty array must arrive as "binary": [], distinct from the empty text's "data": "",
    // although neither has any payload bytes.
    page.call("sendBinary", {{"label", "chat"}, {"bytes", Json::array()}});
    page.call("send", {{"label", "chat"}, {"data", zero}});
    page.call("send", {{"label", "chat"}, {"data", "last"}});
    ASSERT_TRUE(peer.wait_event(message_on(2, "data", "last")));
    const auto on_bridge = events_of_kind(peer, "message");
    ASSERT_EQ(on_bridge.size(), 4u);
    EXPECT_EQ(on_bridge[0], (Json{{"channel", 2}, {"data", ""}, {"kind", "message"}}));
    EXPECT_EQ(on_bridge[1], (Json{{"binary", Json::array()}, {"channel", 2}, {"kind", "message"}}));
    EXPECT_EQ(on_bridge[2], (Json{{"channel", 2}, {"data", zero}, {"kind", "message"}}));
    // Checked before the page closes the connection below, as only a close that the empty messages
    // caused would count here.
    for (const Json& e : page.events())
        EXPECT_NE(e.value("type", ""), "close") << e;
    EXPECT_TRUE(events_of_kind(peer, "close").empty());
    page.call("close");
    peer.ok("rtc_close", Json::object());
}

} // namespace
} // namespace vexil::testing
