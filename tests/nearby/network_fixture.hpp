// A test that runs discovery in its own network namespace with loopback up, starting and
// ending with no discovery and no peer table, and waits on the table with a bound.
#pragma once

#include "nearby/peer_table.hpp"
#include "nearby/session.hpp"
#include "support/private_network.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace vexil::nearby::testing {

class OwnNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = vexil::testing::enter_private_network();
        if (!why.empty()) GTEST_SKIP() << why;
        nearby_stop();
    }
    void TearDown() override { nearby_stop(); }
};

// Polls the table until done(peers) holds; false when it still does not after the timeout.
inline bool wait_for_peers(const std::function<bool(const std::vector<NearbyPeer>&)>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done(nearby_peers_snapshot())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done(nearby_peers_snapshot());
}

} // namespace vexil::nearby::testing
