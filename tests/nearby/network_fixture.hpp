// A test that runs discovery in its own network namespace with loopback up, starting and
// ending with no discovery and no peer table, and waits on the table within its patience.
#pragma once

#include "nearby/peer_table.hpp"
#include "nearby/session.hpp"
#include "support/eventually.hpp"
#include "support/private_network.hpp"

#include <functional>
#include <gtest/gtest.h>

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

// Checks the table until done(peers) holds; false when it still does not at the end of the
// test's patience.
inline bool wait_for_peers(const std::function<bool(const std::vector<NearbyPeer>&)>& done) {
    return vexil::testing::eventually([&] { return done(nearby_peers_snapshot()); });
}

} // namespace vexil::nearby::testing
