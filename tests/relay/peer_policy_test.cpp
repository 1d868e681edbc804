/*
 * Checks which UDP endpoints a relay may exchange datagrams with. A table tests the public-address
 * classification by itself, while the Policy fixture sends endpoints through relay_allow_peer with
 * one budget and one peer set, where the last argument is true for sending to a peer and false for
 * receiving from it. An accepted send records the endpoint in the set and a receive passes only
 * for a recorded one, so the order of calls inside a test matters. The host's own addresses come
 * from a fixed list plus an interface list that is read again on refresh.
 */
#include "relay/peer_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexil::relay {
namespace {

using asio::ip::make_address;
using asio::ip::udp;

struct IpCase {
    const char* address;
    bool is_public;
};

class PublicIp : public ::testing::TestWithParam<IpCase> {};

// The address is streamed into the failure text because the generated test names carry only the
// row's index.
TEST_P(PublicIp, Classifies) {
    EXPECT_EQ(is_public_ip(make_address(GetParam().address)), GetParam().is_public)
        << GetParam().address;
}

// The edges of every range, on both sides.
INSTANTIATE_TEST_SUITE_P(
    Table, PublicIp,
    ::testing::Values(
        IpCase{"0.0.0.0", false}, IpCase{"0.255.255.255", false}, IpCase{"1.0.0.0", true},
        IpCase{"9.255.255.255", true}, IpCase{"10.0.0.0", false}, IpCase{"10.255.255.255", false},
        IpCase{"11.0.0.0", true}, IpCase{"100.63.255.255", true}, IpCase{"100.64.0.0", false},
        IpCase{"100.127.255.255", false}, IpCase{"100.128.0.0", true}, IpCase{"127.0.0.1", false},
        IpCase{"169.254.1.1", false}, IpCase{"169.255.0.0", true}, IpCase{"172.15.255.255", true},
        IpCase{"172.16.0.0", false}, IpCase{"172.31.255.255", false}, IpCase{"172.32.0.0", true},
        IpCase{"192.0.0.1", false}, IpCase{"192.0.1.1", true}, IpCase{"192.0.2.1", false},
        IpCase{"192.167.255.255", true}, IpCase{"192.168.1.1", false},
        IpCase{"198.17.255.255", true}, IpCase{"198.18.0.0", false},
        IpCase{"198.19.255.255", false}, IpCase{"198.20.0.0", true}, IpCase{"198.51.100.1", false},
        IpCase{"203.0.113.7", false}, IpCase{"203.0.114.1", true}, IpCase{"223.255.255.255", true},
        IpCase{"224.0.0.1", false}, IpCase{"239.255.255.255", false}, IpCase{"240.0.0.1", false},
        IpCase{"255.255.255.255", false}, IpCase{"8.8.8.8", true}, IpCase{"::", false},
        IpCase{"::1", false}, IpCase{"::2", true}, IpCase{"fc00::1", false},
        IpCase{"fdff::1", false}, IpCase{"fe80::1", false}, IpCase{"febf::1", false},
        IpCase{"fec0::1", true}, IpCase{"ff02::1", false}, IpCase{"2001:db8::1", false},
        IpCase{"2001:db9::1", true}, IpCase{"2606:4700::1111", true},
        IpCase{"::ffff:203.0.113.7", false}, IpCase{"::ffff:10.0.0.1", false},
        IpCase{"::ffff:8.8.8.8", true}, IpCase{"::8.8.8.8", true}, IpCase{"::10.0.0.1", true}));

TEST(RelayOwnAddresses, KeepsTheSpecifiedOnesInOrder) {
    auto any4 = make_address("0.0.0.0");
    auto pub = make_address("8.8.4.4");
    EXPECT_EQ(relay_own_addresses(pub, any4, any4), AddressList{pub});
    // The unspecified address of either family is dropped, so three of them give an empty list,
    // not a list of wildcards.
    EXPECT_EQ(relay_own_addresses(any4, make_address("::"), any4), AddressList{});
    EXPECT_EQ(relay_own_addresses(pub, make_address("9.9.9.9"), make_address("1.1.1.1")),
              (AddressList{pub, make_address("9.9.9.9"), make_address("1.1.1.1")}));
}

// A fixture with a controllable interface list, as the kernel would report it.
class Policy : public ::testing::Test {
protected:
    std::shared_ptr<AddressList> interfaces = std::make_shared<AddressList>(AddressList{
        make_address("127.0.0.1"), make_address("2a01:4f8::10"), make_address("198.51.100.9")});
    // The callback shares the list through the captured pointer and returns a copy of its present
    // content, so a test edits `interfaces` and then calls refresh(). The members are initialized
    // in declaration order, which is why `interfaces` precedes `own` and `own` precedes `budget`.
    std::shared_ptr<OwnAddresses> own = std::make_shared<OwnAddresses>(
        AddressList{make_address("8.8.4.4")}, [list = interfaces] { return *list; });
    RelayBudget budget{BudgetLimits{.byte_limit = 1 << 20}, 0, own};
    PeerSet peers;

    bool send(const char* ip, std::uint16_t port) {
        return relay_allow_peer(budget, peers, udp::endpoint(make_address(ip), port), true);
    }
    bool receive(const char* ip, std::uint16_t port) {
        return relay_allow_peer(budget, peers, udp::endpoint(make_address(ip), port), false);
    }
};

TEST_F(Policy, RefusesPrivateLoopbackAndOwnPeers) {
    EXPECT_FALSE(send("10.1.2.3", 5000));
    EXPECT_FALSE(send("127.0.0.1", 5000));
    EXPECT_FALSE(send("::ffff:203.0.113.7", 5000));
    // This address is public, so only the fixed own list can refuse it; the next line shows that
    // its IPv4-mapped form matches the same entry.
    EXPECT_FALSE(send("8.8.4.4", 5000));
    EXPECT_FALSE(send("::ffff:8.8.4.4", 5000));
    // An interface's global IPv6 address is this machine's too.
    EXPECT_FALSE(send("2a01:4f8::10", 5000));
    // The neighbouring address passes: own addresses match exactly, not by prefix.
    EXPECT_TRUE(send("2a01:4f8::11", 5000));
}

TEST_F(Policy, InterfaceAddressesFollowRefresh) {
    EXPECT_TRUE(send("9.9.9.9", 5000));
    interfaces->push_back(make_address("9.9.9.9"));
    own->refresh();
    // The endpoint is already a recorded peer, yet it is refused in both directions: the
    // own-address check applies to known peers too.
    EXPECT_FALSE(send("9.9.9.9", 5000));
    EXPECT_FALSE(receive("9.9.9.9", 5000));
    interfaces->pop_back();
    own->refresh();
    // No new send is needed here, because the endpoint recorded by the first send stayed in the
    // set while it was refused.
    EXPECT_TRUE(receive("9.9.9.9", 5000));
}

TEST_F(Policy, PeerMustBeAddressedFirstExactly) {
    EXPECT_FALSE(receive("9.9.9.9", 5000));
    EXPECT_TRUE(send("9.9.9.9", 5000));
    EXPECT_TRUE(receive("9.9.9.9", 5000));
    // The same address with another port is another peer.
    EXPECT_FALSE(receive("9.9.9.9", 5001));
    // IPv4-mapped and plain forms are kept as given.
    EXPECT_FALSE(receive("::ffff:9.9.9.9", 5000));
}

TEST_F(Policy, NinthPeerIsRefusedAndKnownPeersGoOn) {
    for (std::uint16_t p = 1; p <= 8; ++p)
        EXPECT_TRUE(send("9.9.9.9", p));
    EXPECT_FALSE(send("9.9.9.9", 9));
    // The eight places count endpoints over all addresses, so a new address does not get places of
    // its own.
    EXPECT_FALSE(send("1.1.1.1", 1));
    EXPECT_TRUE(send("9.9.9.9", 3));
    EXPECT_TRUE(receive("9.9.9.9", 8));
}

// If a refused send took even one place, the last of the eight sends below would fail.
TEST_F(Policy, RefusedPeerTakesNoPlace) {
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(send("10.0.0.1", 7));
    for (std::uint16_t p = 1; p <= 8; ++p)
        EXPECT_TRUE(send("9.9.9.9", p));
}

TEST(PolicyPrivate, AllowPrivateSkipsTheAddressChecks) {
    auto own = std::make_shared<OwnAddresses>(AddressList{}, [] { return AddressList{}; });
    RelayBudget budget{BudgetLimits{.byte_limit = 1, .allow_private = true}, 0, own};
    PeerSet peers;
    EXPECT_TRUE(relay_allow_peer(budget, peers, udp::endpoint(make_address("10.0.0.1"), 1), true));
}

} // namespace
} // namespace vexil::relay
