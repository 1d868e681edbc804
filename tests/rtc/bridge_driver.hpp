// Drives one bridge through its commands the way a page does, and reads what its connections
// send on their events channels: a bridge of its own in the test process, or one in another
// process (bridge_process.hpp). Two of them are two bridges; helpers negotiate between them and
// relay trickled candidates.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rtc/commands.hpp"
#include "rtc/native_rtc.hpp"
#include "support/command_harness.hpp"

namespace vexil::testing {

using EventMatch = std::function<bool(const Json&)>;

inline EventMatch kind_is(std::string kind) {
    return [kind](const Json& e) { return e.value("kind", "") == kind; };
}
inline EventMatch state_is(std::string kind, std::string state) {
    return [kind, state](const Json& e) {
        return e.value("kind", "") == kind && e.value("state", "") == state;
    };
}

// One bridge as a test reaches it: its commands by name and what its connections send on their
// events channels. Thread-safe as its commands are.
class BridgeEnd {
public:
    virtual ~BridgeEnd() = default;

    virtual Reply call(const std::string& name, Json args) = 0;
    // A command with a raw body and request headers.
    virtual Reply call_raw(const std::string& name, Bytes body, Headers headers) = 0;
    // Everything sent on the events channel so far, in order.
    virtual std::vector<Json> events(std::uint32_t channel) = 0;

    // The command's JSON answer; a rejection fails the test.
    Json ok(const std::string& name, Json args) {
        Reply r = call(name, std::move(args));
        EXPECT_EQ(error_of(r), "") << name;
        return json_of(r);
    }

    // The first event on the channel that matches, waiting for it within the test's patience.
    std::optional<Json> wait_event(std::uint32_t channel, const EventMatch& match) {
        std::optional<Json> found;
        eventually([&] {
            for (const Json& e : events(channel))
                if (match(e)) return (found = e).has_value();
            return false;
        });
        return found;
    }

    // A new connection whose events go to channel `events`.
    std::uint32_t create(std::uint32_t events, Json config = Json::object()) {
        Json args = {{"config", std::move(config)},
                     {"events", "__CHANNEL__:" + std::to_string(events)}};
        return ok("rtc_create", std::move(args)).get<std::uint32_t>();
    }
};

// A bridge of its own (registry and runtime) in the test process, driven through the command
// table the way a page drives it.
class BridgeDriver : public BridgeEnd {
public:
    BridgeDriver() {
        harness_.app().state().manage(std::make_shared<rtc::NativeRtc>());
        register_rtc_commands(harness_.table());
    }

    CommandHarness& harness() { return harness_; }

    Reply call(const std::string& name, Json args) override {
        return harness_.call(name, std::move(args));
    }
    Reply call_raw(const std::string& name, Bytes body, Headers headers) override {
        return harness_.call_raw(name, std::move(body), std::move(headers));
    }

    std::vector<Json> events(std::uint32_t channel) override {
        std::vector<Json> out;
        for (auto& m : harness_.app().channel_messages("main", channel))
            if (auto* j = std::get_if<Json>(&m)) out.push_back(*j);
        return out;
    }

private:
    CommandHarness harness_;
};

// One connection of a bridge with its events channel.
struct Peer {
    BridgeEnd& bridge;
    std::uint32_t id;
    std::uint32_t events;
    std::size_t relayed = 0; // candidates handed to the other side so far

    Json ok(const std::string& name, Json args) {
        args["id"] = id;
        return bridge.ok(name, std::move(args));
    }
    Reply call(const std::string& name, Json args) {
        args["id"] = id;
        return bridge.call(name, std::move(args));
    }
    std::optional<Json> wait_event(const EventMatch& match) {
        return bridge.wait_event(events, match);
    }
};

// The events of one kind on p's channel so far.
inline std::vector<Json> events_of_kind(Peer& p, const std::string& kind) {
    std::vector<Json> out;
    for (const Json& e : p.bridge.events(p.events))
        if (e.value("kind", "") == kind) out.push_back(e);
    return out;
}

// Waits up to 20 s for at least count events of the kind on p's channel.
inline bool wait_count(Peer& p, const std::string& kind, std::size_t count) {
    return eventually([&] { return events_of_kind(p, kind).size() >= count; });
}

// Offer from one side, answer from the other, each applied on both sides; the offerer's
// signalling snapshot once the answer is applied.
inline Json negotiate(Peer& offerer, Peer& answerer, bool ice_restart = false) {
    Json offer = offerer.ok("rtc_create_offer", {{"iceRestart", ice_restart}});
    offerer.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    answerer.ok("rtc_set_description", {{"remote", true}, {"description", offer}});
    Json answer = answerer.ok("rtc_create_answer", Json::object());
    answerer.ok("rtc_set_description", {{"remote", false}, {"description", answer}});
    return offerer.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
}

// Hands each candidate that `from` has gathered and not yet handed on to send(candidate).
inline void relay_candidates(Peer& from, const std::function<void(const Json&)>& send) {
    std::vector<Json> candidates;
    for (const Json& e : from.bridge.events(from.events))
        if (e.value("kind", "") == "icecandidate" && !e["candidate"].is_null())
            candidates.push_back(e["candidate"]);
    for (; from.relayed < candidates.size(); ++from.relayed)
        send(candidates[from.relayed]);
}

inline void relay_candidates(Peer& from, Peer& to) {
    relay_candidates(from, [&](const Json& c) {
        to.ok("rtc_add_ice_candidate", {{"candidate", c}});
    });
}

// Relays candidates both ways until both connections report "connected" (within the test's
// patience).
inline bool connect(Peer& a, Peer& b) {
    const auto connected = [](Peer& p) {
        for (const Json& e : p.bridge.events(p.events))
            if (e.value("kind", "") == "connection" && e.value("state", "") == "connected")
                return true;
        return false;
    };
    return eventually([&] {
        relay_candidates(a, b);
        relay_candidates(b, a);
        return connected(a) && connected(b);
    });
}

} // namespace vexil::testing
