// Signalling between a bridge connection and the browser page in the tests: trickled
// candidates handed across both ways, and waits on what both sides report.
#pragma once

#include "rtc/bridge_driver.hpp"
#include "rtc/browser_peer.hpp"

#include <functional>
#include <string>

namespace vexil::testing {

// Hands trickled candidates across until the bridge reports "connected" and the page's channel
// `label` is open (within the test's patience).
struct Signalling {
    Peer& bridge;
    BrowserPeer& page;
    std::size_t from_page = 0;

    void pump() {
        relay_candidates(bridge, [&](const Json& c) {
            page.call("candidate", {{"candidate", c}});
        });
        auto events = page.events();
        for (; from_page < events.size(); ++from_page) {
            const Json& e = events[from_page];
            if (e.value("type", "") != "candidate") continue;
            Json candidate = e["candidate"].is_null() ? Json{{"candidate", ""}} : e["candidate"];
            bridge.ok("rtc_add_ice_candidate", {{"candidate", candidate}});
        }
    }

    // Hands candidates across until done() holds; false when it does not within the test's
    // patience.
    bool until(const std::function<bool()>& done) {
        return eventually([&] {
            pump();
            return done();
        });
    }

    // What both sides reported, for a failure message.
    std::string story() {
        std::string out = "bridge:";
        for (const Json& e : bridge.bridge.events(bridge.events))
            out += "\n  " + dump_json(e).substr(0, 200);
        out += "\npage:";
        for (const Json& e : page.events())
            out += "\n  " + dump_json(e).substr(0, 200);
        return out;
    }

    bool connected(const std::string& label) {
        return until([&] {
            bool bridge_up = false, page_open = false;
            for (const Json& e : bridge.bridge.events(bridge.events))
                bridge_up |=
                    e.value("kind", "") == "connection" && e.value("state", "") == "connected";
            for (const Json& e : page.events())
                page_open |= e.value("type", "") == "open" && e.value("label", "") == label;
            return bridge_up && page_open;
        });
    }
};

// The bridge offers to a new page connection, and the page answers.
inline void bridge_offers(Peer& peer, BrowserPeer& page) {
    Json offer = peer.ok("rtc_create_offer", {{"iceRestart", false}});
    peer.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    page.call("create");
    page.call("remote", {{"description", offer}});
    Json answer = page.call("answer");
    peer.ok("rtc_set_description", {{"remote", true}, {"description", answer}});
}

} // namespace vexil::testing
