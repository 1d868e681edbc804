#include "relay/turn/turn_core.hpp"

#include "base/big_endian.hpp"
#include "relay/turn/core_rig.hpp"

#include <gtest/gtest.h>

namespace turn {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Bytes;
using testing::CoreClient;
using testing::CoreRig;

const Endpoint kAlice(asio::ip::make_address("203.0.113.5"), 40000);
const Endpoint kOther(asio::ip::make_address("203.0.113.6"), 40000);
const Endpoint kPeer(asio::ip::make_address("192.0.2.50"), 7000);
const Endpoint kStranger(asio::ip::make_address("192.0.2.51"), 7000);
const Endpoint kPeerV6(asio::ip::make_address("2001:db8::50"), 7000);
const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

bool succeeded(const Answer& a) {
    return a.message && a.message->message_class() == StunClass::success;
}

// Peers numbered from 10.0.0.1: a distinct address each.
Endpoint numbered_peer(std::uint32_t n) {
    return Endpoint(asio::ip::address_v4(0x0A000000u + n), 9);
}

// A CreatePermission request for peers from..to-1 of numbered_peer.
CoreClient::Fill peers_from(std::uint32_t from, std::uint32_t to) {
    return [from, to](StunWriter& w) {
        for (std::uint32_t n = from; n < to; ++n)
            w.add_address(attr::xor_peer_address, numbered_peer(n));
    };
}

// Alice with an allocation, channel 0x4000 bound to kPeer (which also permits it).
class TurnCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(succeeded(alice.allocate()));
        ASSERT_TRUE(succeeded(alice.bind_channel(0x4000, kPeer)));
    }
    testing::RecordingSocket& relayed() { return *rig.allocator->sockets.at(0); }
    Allocation& allocation() { return *alice.allocation(); }
    // What the core sent to alice that is not an answer to a request.
    std::vector<Bytes> relayed_to_alice() {
        std::vector<Bytes> out;
        for (const testing::Sent& s : rig.transport.sent) {
            if (s.to != kAlice) continue;
            auto m = StunMessage::parse(s.bytes);
            if ((s.bytes[0] & 0xC0) == 0x40 ||
                (m && m->message_class() == StunClass::indication && m->method() == method::data))
                out.push_back(s.bytes);
        }
        return out;
    }

    CoreRig rig;
    CoreClient alice{rig, kAlice};
};

TEST_F(TurnCoreTest, RelaysChannelDataAndIndicationsBothWays) {
    alice.send(CoreClient::channel_bytes(0x4000, kHello));
    ASSERT_TRUE(succeeded(alice.permit(kStranger)));
    alice.send(CoreClient::send_indication_bytes(kStranger, kHello));
    ASSERT_EQ(relayed().sent.size(), 2u);
    EXPECT_EQ(relayed().sent[0].bytes, kHello);
    EXPECT_EQ(relayed().sent[0].to, kPeer);
    EXPECT_EQ(relayed().sent[1].to, kStranger);
    EXPECT_FALSE(relayed().foreign);

    rig.from_peer(allocation(), kHello, kPeer);
    rig.from_peer(allocation(), kHello, kStranger);
    auto back = relayed_to_alice();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], (Bytes{0x40, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'}));
    auto m = StunMessage::parse(back[1]);
    ASSERT_TRUE(m);
    EXPECT_EQ(decode_address(m->value(*m->find(attr::xor_peer_address)), m->transaction_id(), true),
              kStranger);
    auto data = m->value(*m->find(attr::data));
    EXPECT_EQ(Bytes(data.begin(), data.end()), kHello);
}

// Datagrams from a client that must reach no peer.
struct DiscardCase {
    const char* name;
    std::function<Bytes()> datagram;
    bool from_other_client = false;
};

class DiscardedFromClient : public TurnCoreTest,
                            public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardedFromClient, ReachesNoPeer) {
    CoreClient other(rig, kOther);
    (GetParam().from_other_client ? other : alice).send(GetParam().datagram());
    EXPECT_TRUE(relayed().sent.empty());
    // The same allocation still relays a sound datagram.
    alice.send(CoreClient::channel_bytes(0x4000, kHello));
    ASSERT_EQ(relayed().sent.size(), 1u);
    EXPECT_EQ(relayed().sent[0].bytes, kHello);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscardedFromClient,
    ::testing::Values(
        // RFC 8656 section 12: a length past the datagram's end would send bytes that belong to
        // no datagram of the client's.
        DiscardCase{"ChannelDataLongerThanItsDatagramByOne",
                    [] {
                        Bytes b = CoreClient::channel_bytes(0x4000, kHello);
                        b[3] = 6;
                        return b;
                    }},
        DiscardCase{"ChannelDataLongerThanItsDatagramByFour",
                    [] {
                        Bytes b = CoreClient::channel_bytes(0x4000, kHello);
                        b[3] = 9;
                        return b;
                    }},
        DiscardCase{"ChannelDataShorterThanItsHeader",
                    [] {
                        return Bytes{0x40, 0x00, 0x00};
                    }},
        DiscardCase{"ChannelDataOnAnUnboundNumber",
                    [] { return CoreClient::channel_bytes(0x4001, kHello); }},
        DiscardCase{"ChannelDataOfAClientWithoutAllocation",
                    [] { return CoreClient::channel_bytes(0x4000, kHello); }, true},
        DiscardCase{"SendIndicationWithoutPermission",
                    [] { return CoreClient::send_indication_bytes(kStranger, kHello); }},
        DiscardCase{"SendIndicationToTheOtherFamily",
                    [] { return CoreClient::send_indication_bytes(kPeerV6, kHello); }},
        DiscardCase{"SendIndicationWithAnUnknownRequiredAttribute",
                    [] {
                        Bytes b(128);
                        StunWriter w(b, method::send, StunClass::indication, testing::fresh_id());
                        w.add_address(attr::xor_peer_address, kPeer);
                        w.add(attr::data, kHello);
                        w.add_u32(0x0030, 1);
                        b.resize(w.size());
                        return b;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TurnCoreTest, PermissionThatExpiredRelaysNothingBeforeTheSweep) {
    ASSERT_TRUE(succeeded(alice.permit(kStranger)));
    rig.now += rig.options().permission_lifetime - 1s;
    alice.send(CoreClient::send_indication_bytes(kStranger, kHello));
    rig.from_peer(allocation(), kHello, kStranger);
    EXPECT_EQ(relayed().sent.size(), 1u);
    EXPECT_EQ(relayed_to_alice().size(), 1u);

    // The permission ends now; no sweep has run since it was made.
    rig.now += 1s;
    alice.send(CoreClient::send_indication_bytes(kStranger, kHello));
    rig.from_peer(allocation(), kHello, kStranger);
    EXPECT_EQ(relayed().sent.size(), 1u);
    EXPECT_EQ(relayed_to_alice().size(), 1u);
    // The channel lives on, but its peer's permission ended with the other one.
    rig.from_peer(allocation(), kHello, kPeer);
    EXPECT_EQ(relayed_to_alice().size(), 1u);
}

TEST_F(TurnCoreTest, ChannelThatExpiredRelaysNothingBeforeTheSweep) {
    rig.now += rig.options().channel_lifetime;
    alice.send(CoreClient::channel_bytes(0x4000, kHello));
    EXPECT_TRUE(relayed().sent.empty());
    // The number is free again for another peer.
    EXPECT_TRUE(succeeded(alice.bind_channel(0x4000, kStranger)));
}

// Requests on alice's allocation and the error each must get.
struct RefusalCase {
    const char* name;
    std::uint16_t method;
    CoreClient::Fill fill;
    int code;
};

class RefusedRequest : public TurnCoreTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedRequest, AnswersItsError) {
    Answer a = alice.call(GetParam().method, GetParam().fill);
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.error_code(), GetParam().code);
    // Nothing was installed: a datagram from kStranger still finds no permission.
    rig.from_peer(allocation(), kHello, kStranger);
    EXPECT_TRUE(relayed_to_alice().empty());
}

CoreClient::Fill channel_fill(std::uint16_t number, const Endpoint& peer) {
    return [number, peer](StunWriter& w) {
        w.add_u32(attr::channel_number, std::uint32_t(number) << 16);
        w.add_address(attr::xor_peer_address, peer);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRequest,
    ::testing::Values(RefusalCase{"CreatePermissionForTheOtherFamily", method::create_permission,
                                  [](StunWriter& w) {
                                      w.add_address(attr::xor_peer_address, kStranger);
                                      w.add_address(attr::xor_peer_address, kPeerV6);
                                  },
                                  443},
                      RefusalCase{"ChannelBindForTheOtherFamily", method::channel_bind,
                                  channel_fill(0x4001, kPeerV6), 443},
                      RefusalCase{"CreatePermissionWithoutPeer", method::create_permission, nullptr,
                                  400},
                      RefusalCase{"ChannelBindOfABoundNumberToAnotherPeer", method::channel_bind,
                                  channel_fill(0x4000, kStranger), 400},
                      RefusalCase{"ChannelBindOfABoundPeerToAnotherNumber", method::channel_bind,
                                  channel_fill(0x4001, kPeer), 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TurnCoreTest, PermissionsAndChannelsStayWithinTheirLimits) {
    const AllocationLimits limits = rig.options().limits;
    // kPeer holds one permission and one channel already; 62 more leave room for one, in
    // requests of at most 28 peers (a request holds at most 32 attributes).
    const auto room = static_cast<std::uint32_t>(limits.permissions - 1);
    for (std::uint32_t from = 0; from < room - 1; from += 28)
        ASSERT_TRUE(succeeded(alice.permit_all(peers_from(from, std::min(from + 28, room - 1)))));
    // A request of two new peers installs neither, not even the one that would fit.
    EXPECT_EQ(alice
                  .permit_all([&](StunWriter& w) {
                      w.add_address(attr::xor_peer_address, kStranger);
                      peers_from(room - 1, room)(w);
                  })
                  .error_code(),
              508);
    rig.from_peer(allocation(), kHello, kStranger);
    EXPECT_TRUE(relayed_to_alice().empty());
    ASSERT_TRUE(succeeded(alice.permit_all(peers_from(room - 1, room))));
    EXPECT_EQ(allocation().permission_count(), limits.permissions);
    EXPECT_EQ(alice.permit(kStranger).error_code(), 508);
    // Refreshing what exists takes no room.
    EXPECT_TRUE(succeeded(alice.permit_all(peers_from(0, 28))));
    EXPECT_EQ(allocation().permission_count(), limits.permissions);

    // A channel for a peer without a permission would need a 65th permission.
    EXPECT_EQ(alice.bind_channel(0x4001, numbered_peer(room)).error_code(), 508);
    for (std::uint32_t n = 1; n < limits.channels; ++n)
        ASSERT_TRUE(succeeded(
            alice.bind_channel(static_cast<std::uint16_t>(0x4000 + n), numbered_peer(n - 1))))
            << n;
    EXPECT_EQ(allocation().channel_count(), limits.channels);
    EXPECT_EQ(alice.bind_channel(0x4FFF, numbered_peer(0)).error_code(), 400);
    EXPECT_EQ(alice.bind_channel(0x4FFF, kStranger).error_code(), 508);

    // Once the permissions have expired they make room, swept or not.
    rig.now += rig.options().permission_lifetime;
    CoreClient::Fill twice = [](StunWriter& w) {
        w.add_address(attr::xor_peer_address, kStranger);
        w.add_address(attr::xor_peer_address, kStranger);
    };
    EXPECT_TRUE(succeeded(alice.permit_all(twice)));
    EXPECT_EQ(allocation().permission_count(), 1u);
}

TEST(TurnCoreCapacity, ManyPermissionRequestsKeepTheTablesBounded) {
    // The pattern that once made one allocation hold 84 000 permissions: requests of 28 new
    // peers each, over and over.
    CoreRig rig;
    CoreClient c(rig, kAlice);
    ASSERT_TRUE(succeeded(c.allocate()));
    int refused = 0;
    for (std::uint32_t r = 0; r < 100; ++r)
        refused += c.permit_all(peers_from(r * 28, r * 28 + 28)).error_code() == 508;
    EXPECT_EQ(refused, 98);
    EXPECT_EQ(c.allocation()->permission_count(), 56u);
}

// Lifetimes asked for and given (RFC 8656 sections 7.2 and 7.3).
struct LifetimeCase {
    const char* name;
    std::uint16_t method;
    std::optional<std::uint32_t> asked;
    std::uint32_t given;
};

// A relay thread sleeps until the core's next expiry: the first of its allocations', permissions'
// and channels', none while nothing can expire, and never later than one a refresh brought
// nearer.
TEST(TurnCoreExpiryTest, NextExpiryIsTheFirstOfAllThatLives) {
    CoreRig rig;
    const Clock::time_point start = rig.now;
    const ServerOptions& o = rig.options();
    EXPECT_EQ(rig.core.next_expiry(), Clock::time_point::max());
    CoreClient c(rig, kAlice);
    const auto lifetime = [](std::uint32_t seconds) -> CoreClient::Fill {
        return [seconds](StunWriter& w) { w.add_u32(attr::lifetime, seconds); };
    };
    ASSERT_TRUE(succeeded(c.allocate()));
    EXPECT_EQ(rig.core.next_expiry(), start + o.default_lifetime);
    ASSERT_TRUE(succeeded(c.call(method::refresh, lifetime(1800))));
    ASSERT_TRUE(succeeded(c.bind_channel(0x4000, kPeer)));
    EXPECT_EQ(rig.core.next_expiry(), start + o.permission_lifetime);

    rig.now = start + o.permission_lifetime;
    rig.core.sweep(rig.now);
    EXPECT_EQ(rig.core.next_expiry(), start + o.channel_lifetime);
    rig.now = start + o.channel_lifetime;
    rig.core.sweep(rig.now);
    EXPECT_EQ(rig.core.next_expiry(), start + 1800s);

    // A refresh that shortens the allocation's life brings the expiry nearer.
    ASSERT_TRUE(succeeded(c.call(method::refresh, lifetime(700))));
    EXPECT_EQ(rig.core.next_expiry(), rig.now + 700s);
    rig.now += 700s;
    rig.core.sweep(rig.now);
    EXPECT_EQ(rig.core.allocation_count(), 0u);
    EXPECT_EQ(rig.core.next_expiry(), Clock::time_point::max());
}

class Lifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(Lifetime, IsClampedBetweenTheDefaultAndTheMaximum) {
    CoreRig rig;
    CoreClient c(rig, kAlice);
    CoreClient::Fill fill = [](StunWriter& w) {
        if (GetParam().method == method::allocate) w.add_u32(attr::requested_transport, 17u << 24);
        if (GetParam().asked) w.add_u32(attr::lifetime, *GetParam().asked);
    };
    if (GetParam().method == method::refresh) {
        ASSERT_TRUE(succeeded(c.allocate()));
    }
    Answer a = c.call(GetParam().method, fill);
    ASSERT_TRUE(succeeded(a)) << a.error_code();
    const AttributeRef* l = a.message->find(attr::lifetime);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(vexil::read_be32(a.message->value(*l)), GetParam().given);

    // The allocation lives exactly that long.
    rig.now += std::chrono::seconds(GetParam().given) - 1s;
    rig.core.sweep(rig.now);
    EXPECT_EQ(rig.core.allocation_count(), GetParam().given > 0 ? 1u : 0u);
    rig.now += 1s;
    rig.core.sweep(rig.now);
    EXPECT_EQ(rig.core.allocation_count(), 0u);
    EXPECT_EQ(rig.allocator->open(), 0u);
    EXPECT_TRUE(rig.transport.watched.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lifetime,
    ::testing::Values(LifetimeCase{"AllocateWithoutLifetime", method::allocate, std::nullopt, 600},
                      LifetimeCase{"AllocateBelowTheDefault", method::allocate, 30, 600},
                      LifetimeCase{"AllocateBetween", method::allocate, 1200, 1200},
                      LifetimeCase{"AllocateAboveTheMaximum", method::allocate, 99999, 3600},
                      LifetimeCase{"RefreshBelowTheDefault", method::refresh, 1, 600},
                      LifetimeCase{"RefreshBetween", method::refresh, 2000, 2000},
                      LifetimeCase{"RefreshToZero", method::refresh, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A signed Allocate with a comprehension-required attribute the server does not know placed
// after the integrity attribute, which a receiver ignores (RFC 8489 section 14.5 and 14.6).
class AfterIntegrity : public ::testing::TestWithParam<bool> {};

TEST_P(AfterIntegrity, UnknownRequiredAttributeIsIgnored) {
    CoreRig rig;
    CoreClient c(rig, kAlice);
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    Bytes req = c.request(
        method::allocate, [](StunWriter& w) { w.add_u32(attr::requested_transport, 17u << 24); },
        testing::fresh_id(), GetParam());
    const Bytes unknown = {0x00, 0x30, 0x00, 0x04, 0, 0, 0, 1};
    req.insert(req.end(), unknown.begin(), unknown.end());
    vexil::write_be16(req, 2, static_cast<std::uint16_t>(req.size() - kHeaderSize));
    Answer a = c.transact(req);
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->message_class(), StunClass::success) << a.error_code();
    EXPECT_EQ(a.message->uses_sha256(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Integrity, AfterIntegrity, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Sha256" : "Sha1"; });

// A nonce is checked against the address it was given to and its age.
struct NonceCase {
    const char* name;
    Endpoint presenter;
    std::chrono::seconds later;
    int code;
};

class NonceUse : public ::testing::TestWithParam<NonceCase> {};

TEST_P(NonceUse, IsStaleElsewhereAndLater) {
    CoreRig rig;
    CoreClient owner(rig, kAlice);
    CoreClient presenter(rig, GetParam().presenter);
    presenter.learn(owner.transact(owner.request(method::allocate, nullptr)));
    rig.now += GetParam().later;
    Answer a = presenter.transact(presenter.request(
        method::allocate, [](StunWriter& w) { w.add_u32(attr::requested_transport, 17u << 24); }));
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.error_code(), GetParam().code);
    if (GetParam().code != 438) return;
    // The stale answer carries a nonce of the presenter's own that works.
    EXPECT_NE(a.text(attr::nonce), presenter.nonce());
    EXPECT_TRUE(succeeded(presenter.allocate()));
}

INSTANTIATE_TEST_SUITE_P(Cases, NonceUse,
                         ::testing::Values(NonceCase{"FromItsOwnAddress", kAlice, 0s, 0},
                                           NonceCase{"FromAnotherAddress", kOther, 0s, 438},
                                           NonceCase{"FromAnotherPort",
                                                     Endpoint(kAlice.address(), 40001), 0s, 438},
                                           NonceCase{"JustBeforeItExpires", kAlice, 599s, 0},
                                           NonceCase{"OnceItExpired", kAlice, 600s, 438}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace turn
