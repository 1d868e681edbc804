#include "nearby/session.hpp"

#include "nearby/advertisement.hpp"
#include "nearby/mdns_daemon.hpp"
#include "nearby/network_fixture.hpp"

namespace vexil::nearby {
namespace {

using testing::OwnNetworkTest;
using testing::wait_for_peers;

// Another instance in the same namespace, published by a daemon of its own.
std::unique_ptr<MdnsDaemon> advertise(const Advertisement& ad) {
    auto daemon = MdnsDaemon::start(ad.host_name);
    EXPECT_TRUE(daemon) << daemon.error();
    if (!daemon) return nullptr;
    EXPECT_TRUE((*daemon)->register_service(ad));
    return std::move(*daemon);
}

TEST_F(OwnNetworkTest, FindsAnotherInstanceAndNeverItself) {
    ASSERT_TRUE(nearby_start("Anna's laptop", "ab12", "key1"));
    auto other = advertise(make_advertisement("Desk", "peer0001", "kp"));
    ASSERT_TRUE(wait_for_peers([](const auto& peers) { return !peers.empty(); }));
    const auto peers = nearby_peers_snapshot();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0].name, "Desk");
    EXPECT_EQ(peers[0].app, "thevexil");
    EXPECT_EQ(peers[0].version, "1");
    EXPECT_EQ(peers[0].home, "peer0001");
    EXPECT_EQ(peers[0].key, "kp");
    EXPECT_TRUE(peers[0].alive);
}

} // namespace
} // namespace vexil::nearby
