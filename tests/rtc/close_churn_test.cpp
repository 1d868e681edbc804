// Closing a connection while its peer keeps opening channels and sending on them: the moment
// at which webrtcbin 1.22's SCTP decoder could start a pad task for a new stream while it stopped
// its pads, a task that then crashed the process on a freed pad. Each round closes at another
// point of the peer's churn. RTC_CLOSE_CHURN_ROUNDS sets the number of rounds (a stress run
// takes thousands).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "rtc/bridge_driver.hpp"

namespace vexil::testing {
namespace {

int rounds() {
    const char* text = std::getenv("RTC_CLOSE_CHURN_ROUNDS");
    return text != nullptr ? std::max(1, std::atoi(text)) : 6;
}

TEST(CloseChurn, ClosingWhileThePeerOpensChannelsAndSendsLeavesTheProcessRunning) {
    BridgeDriver closing, churning;
    for (int round = 0; round < rounds(); ++round) {
        const std::uint32_t events = 100 + std::uint32_t(round);
        Peer a{closing, closing.create(events), events};
        Peer b{churning, churning.create(events), events};
        a.ok("rtc_create_data_channel", {{"label", "first"}, {"ordered", true}});
        negotiate(a, b);
        ASSERT_TRUE(connect(a, b)) << "round " << round;
        std::atomic<bool> stop{false};
        // The peer opens channel after channel and sends on each, until the connection is gone.
        std::thread churn([&] {
            for (int k = 0; !stop.load(); ++k) {
                Reply made = b.call("rtc_create_data_channel",
                                    {{"label", "c" + std::to_string(k)}, {"ordered", k % 2 == 0}});
                if (!error_of(made).empty()) break;
                for (int m = 0; m < 4 && !stop.load(); ++m)
                    (void)b.call("rtc_send", {{"channel", json_of(made)}, {"data", "m"}});
            }
        });
        // The close comes after another number of the peer's channels in each round.
        const long announced = 1 + round % 4;
        const auto enough = [&](const Json&) {
            const auto seen = a.bridge.events(a.events);
            return std::count_if(seen.begin(), seen.end(), kind_is("datachannel")) >= announced;
        };
        EXPECT_TRUE(a.wait_event(enough)) << "round " << round;
        EXPECT_TRUE(a.ok("rtc_close", Json::object()).is_null());
        stop.store(true);
        churn.join();
        EXPECT_TRUE(b.ok("rtc_close", Json::object()).is_null());
    }
}

} // namespace
} // namespace vexil::testing
