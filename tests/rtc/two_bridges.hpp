// Two bridges in one process with one connection each, as most bridge-to-bridge tests start:
// the fixture TwoBridges before any negotiation, and ConnectedChat with the connections
// negotiated and connected and one channel open on both ends. Each test ends with the teardown
// check: both connections close as a page closes them and leave nothing registered. Test thread
// only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "rtc/bridge_driver.hpp"

namespace vexil::testing {

// a's first channel takes the number after its connection's; b numbers the channels it hears of
// from 2^30.
constexpr std::uint32_t kFirstRemote = 1073741824u;
constexpr std::uint32_t kChat = 2;
constexpr std::uint32_t kRemoteChat = kFirstRemote;

inline EventMatch event_is(const char* kind, std::uint32_t channel) {
    return [kind, channel](const Json& e) {
        return e.value("kind", "") == kind && e["channel"] == channel;
    };
}

// The id of the data-channel record of that label in a statistics report; empty when none.
inline std::string record_of(const Json& report, const std::string& label) {
    for (const auto& [key, record] : report.items())
        if (record["type"] == "data-channel" && record["label"] == label) return key;
    return {};
}

// Two bridges in one process with one connection each, not yet negotiated.
class TwoBridges : public ::testing::Test {
protected:
    // The teardown check: each connection closes as a page closes it, leaving no connection in
    // its bridge, and a closed connection answers "closed".
    void TearDown() override {
        for (Peer* p : {&a, &b}) {
            EXPECT_TRUE(p->ok("rtc_close", Json::object()).is_null());
            EXPECT_EQ(error_of(p->call("rtc_get_stats", Json::object())), "closed");
        }
        for (BridgeDriver* bridge : {&left, &right})
            EXPECT_EQ(bridge->harness().app().state().find<rtc::NativeRtc>()->size(), 0u);
    }

    BridgeDriver left, right;
    Peer a{left, left.create(1), 1};
    Peer b{right, right.create(2), 2};
};

// The two connections negotiated with a's channel "chat" and connected, the channel open on
// both ends.
class ConnectedChat : public TwoBridges {
protected:
    void SetUp() override {
        ASSERT_EQ(a.ok("rtc_create_data_channel", {{"label", "chat"}, {"ordered", true}}), kChat);
        negotiated = negotiate(a, b);
        ASSERT_TRUE(connect(a, b));
        ASSERT_TRUE(a.wait_event(event_is("open", kChat)));
        ASSERT_TRUE(b.wait_event(event_is("open", kRemoteChat)));
    }

    // b opens the unordered channel "files" (its own number 2, a's 2^30); a's announcement of
    // it, once it is open on both ends.
    std::optional<Json> open_files_from_b() {
        EXPECT_EQ(b.ok("rtc_create_data_channel", {{"label", "files"}, {"ordered", false}}), 2);
        auto announced = a.wait_event(kind_is("datachannel"));
        if (!b.wait_event(event_is("open", 2)) || !a.wait_event(event_is("open", kRemoteChat)))
            return std::nullopt;
        return announced;
    }

    // Four messages of 60000 bytes on chat at the low threshold 1024, sent back to back;
    // whether b has received them all.
    bool send_four_large() {
        a.ok("rtc_set_low_threshold", {{"channel", kChat}, {"threshold", 1024}});
        const std::size_t received = events_of_kind(b, "message").size();
        for (int i = 0; i < 4; ++i)
            a.ok("rtc_send", {{"channel", kChat}, {"data", std::string(60000, 'x')}});
        return wait_count(b, "message", received + 4);
    }

    // a's signalling snapshot once the answer was applied: its offer and b's answer.
    Json negotiated;
};

} // namespace vexil::testing
