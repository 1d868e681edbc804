// How soon a dead peer is noticed: a bridge in a process of its own holds two connections, one to
// a bridge in this process and one to a Chromium page; the process is killed (SIGKILL), and the
// time from the kill to "disconnected" and to "failed" is taken on both survivors, the bridge and
// Chromium, from the same death. Each connection carries an open, idle data channel. It makes a
// network namespace of its own first, so run it as root.
//
//     sudo build/release/bench/vexil-rtc-death-bench [rounds]
#include "paired_rounds.hpp"
#include "rtc/bridge_driver.hpp"
#include "rtc/bridge_process.hpp"
#include "rtc/browser_peer.hpp"
#include "rtc/browser_signalling.hpp"
#include "rtc/private_network.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vexil;
using namespace vexil::testing;
using Clock = std::chrono::steady_clock;

// Well beyond a browser's half minute to "failed".
constexpr auto kLimit = std::chrono::seconds(120);
constexpr auto kPoll = std::chrono::milliseconds(1);

struct Times {
    std::optional<double> disconnected, failed;
};

struct Round {
    Times bridge, chromium;
};

bool has_state(const std::vector<Json>& events, const char* key, const char* kind,
               const char* state) {
    for (const Json& e : events)
        if (e.value(key, "") == kind && e.value("state", "") == state) return true;
    return false;
}

Round one_round() {
    BridgeDriver survivor;
    BridgeProcess doomed;
    BrowserPeer page(VEXIL_RTC_BROWSER_PEER);

    Peer here{survivor, survivor.create(1), 1};
    Peer there{doomed, doomed.create(1), 1};
    here.ok("rtc_create_data_channel", {{"label", "idle"}, {"ordered", true}});
    negotiate(here, there);
    if (!connect(here, there)) throw std::runtime_error("the bridges did not connect");

    Peer to_page{doomed, doomed.create(2), 2};
    to_page.ok("rtc_create_data_channel", {{"label", "idle"}, {"ordered", true}});
    bridge_offers(to_page, page);
    Signalling signalling{to_page, page};
    if (!signalling.connected("idle")) throw std::runtime_error("the page did not connect");

    Round out;
    const auto death = Clock::now();
    doomed.kill();
    const auto stamp = [&](std::optional<double>& at, bool seen) {
        if (!at && seen) at = std::chrono::duration<double>(Clock::now() - death).count();
    };
    while (Clock::now() - death < kLimit && !(out.bridge.failed && out.chromium.failed)) {
        const auto ours = survivor.events(1);
        const auto theirs = page.events();
        stamp(out.bridge.disconnected, has_state(ours, "kind", "connection", "disconnected"));
        stamp(out.bridge.failed, has_state(ours, "kind", "connection", "failed"));
        stamp(out.chromium.disconnected, has_state(theirs, "type", "connection", "disconnected"));
        stamp(out.chromium.failed, has_state(theirs, "type", "connection", "failed"));
        std::this_thread::sleep_for(kPoll);
    }
    return out;
}

std::string seconds_text(const std::vector<double>& v) {
    if (v.empty()) return "never";
    return bench::spread_text(bench::spread_of(v), "%.2f") + " s";
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (const std::string failure = enter_linked_network(); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    try {
        std::vector<double> ours[2], theirs[2];
        for (int r = 0; r < rounds; ++r) {
            const Round round = one_round();
            const auto add = [](std::vector<double>& to, const std::optional<double>& t) {
                if (t) to.push_back(*t);
            };
            add(ours[0], round.bridge.disconnected);
            add(ours[1], round.bridge.failed);
            add(theirs[0], round.chromium.disconnected);
            add(theirs[1], round.chromium.failed);
            std::printf("round %d: bridge disconnected %.2f s, failed %.2f s; Chromium "
                        "disconnected %.2f s, failed %.2f s\n",
                        r + 1, round.bridge.disconnected.value_or(-1),
                        round.bridge.failed.value_or(-1), round.chromium.disconnected.value_or(-1),
                        round.chromium.failed.value_or(-1));
        }
        std::printf("peer killed -> \"disconnected\": bridge %s, Chromium %s\n",
                    seconds_text(ours[0]).c_str(), seconds_text(theirs[0]).c_str());
        std::printf("peer killed -> \"failed\":       bridge %s, Chromium %s\n",
                    seconds_text(ours[1]).c_str(), seconds_text(theirs[1]).c_str());
        std::printf("(%d rounds, median [10th-90th percentile]; %s)\n", rounds,
                    bench::load_text().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rtc death bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
