// The relay between namespaces that stand for the internet: a client, the relay's host and a
// peer, each with made-up public addresses (tests/relay/netns.hpp). The relay runs in this
// process; clients and peers use sockets made inside their namespaces, and coturn's
// turnutils_uclient, turnutils_peer and turnserver --stun-only run there as independent
// implementations.
#include "relay/relay_node.hpp"

#include "relay/netns.hpp"
#include "relay/peer_relay.hpp"
#include "relay/relay_commands.hpp"
#include "relay/turn/turn_test_client.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <regex>

namespace vexil::relay {
namespace {

using namespace std::chrono_literals;
using testing::Namespaces;
using turn::StunClass;
using turn::testing::Bytes;
using turn::testing::TurnTestClient;
using turn::testing::UdpPeer;
using vexil::testing::ChildOptions;
using vexil::testing::ChildProcess;

const asio::ip::address kRelayClientSide = asio::ip::make_address("5.5.5.1");
const asio::ip::address kRelayPublic = asio::ip::make_address("6.6.6.1");
const asio::ip::address kClient = asio::ip::make_address("5.5.5.2");
const asio::ip::address kPeer = asio::ip::make_address("6.6.6.2");
constexpr std::uint16_t kRelayPort = 40000;
const std::string kSecret = "0123456789abcdef-first";

// Made once per process, before any thread of the tests: a thread stays in the namespace it
// was made in, so every thread that touches the network must come after this.
Namespaces* namespaces() {
    static std::unique_ptr<Namespaces> ns = [] {
        auto n = std::make_unique<Namespaces>();
        if (!n->setup()) n.reset();
        return n;
    }();
    return ns.get();
}

std::string credential_user(std::chrono::seconds from_now) {
    auto t = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() + from_now).time_since_epoch());
    return std::to_string(t.count());
}

class RelayNetns : public ::testing::Test {
protected:
    void SetUp() override {
        if (!namespaces()) GTEST_SKIP() << "needs root for network namespaces";
        // Threads take the namespace of the thread that makes them: the pool comes after it.
        pool.emplace(2);
        start(1'000'000'000);
    }
    void TearDown() override {
        if (relay) relaynode_stop(std::move(*relay));
    }

    void start(std::uint64_t byte_limit, std::uint64_t used = 0) {
        if (relay) relaynode_stop(std::move(*relay));
        RelayConfig config;
        config.secret = kSecret;
        config.realm = kRelayRealm;
        config.listen = asio::ip::udp::endpoint(asio::ip::address_v4::any(), kRelayPort);
        config.limits.byte_limit = byte_limit;
        config.bytes_used = used;
        config.relay_address = kRelayPublic;
        auto r = relaynode_start(pool->get_executor(), std::move(config));
        ASSERT_TRUE(r) << r.error();
        relay = std::move(*r);
    }

    std::unique_ptr<TurnTestClient> client(const std::string& secret = kSecret,
                                           std::chrono::seconds valid = 600s) {
        std::string user = credential_user(valid);
        return std::make_unique<TurnTestClient>(turn::Endpoint(kRelayClientSide, kRelayPort), user,
                                                relay_credential_password(secret, user), kClient,
                                                namespaces()->client.udp_socket(AF_INET));
    }
    std::unique_ptr<UdpPeer> peer() {
        return std::make_unique<UdpPeer>(kPeer, namespaces()->peer.udp_socket(AF_INET));
    }
    // The relayed address of a fresh allocation.
    turn::Endpoint allocate(TurnTestClient& c) {
        turn::testing::Answer a = c.allocate();
        EXPECT_TRUE(a.message && a.message->message_class() == StunClass::success)
            << a.error_code();
        auto relayed = a.address(turn::attr::xor_relayed_address);
        return relayed.value_or(turn::Endpoint());
    }
    std::uint64_t dropped() const { return relay->budget->dropped.load(); }

    std::optional<asio::thread_pool> pool;
    std::optional<RunningRelay> relay;
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
};

TEST_F(RelayNetns, RelaysBetweenClientAndPublicPeer) {
    auto c = client();
    turn::Endpoint relayed = allocate(*c);
    EXPECT_EQ(relayed.address(), kRelayPublic);
    auto p = peer();
    ASSERT_EQ(c->permit(p->local()).message->message_class(), StunClass::success);
    c->send_indication(p->local(), hello);
    turn::Endpoint from;
    EXPECT_EQ(p->receive(vexil::testing::patience(), &from), hello);
    EXPECT_EQ(from.port(), relayed.port());
    p->send(hello, relayed);
    auto back = c->socket().receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(turn::StunMessage::parse(*back)->method(), turn::method::data);
    EXPECT_EQ(relay->budget->bytes.load(), 10u);
}

TEST_F(RelayNetns, RefusesPrivateLoopbackAndEveryOwnAddress) {
    auto c = client();
    allocate(*c);
    // Services of the relay's host: on loopback, on its client-side interface address and on
    // its public address.
    UdpPeer loopback(asio::ip::make_address("127.0.0.1"));
    UdpPeer interface(kRelayClientSide);
    UdpPeer public_side(kRelayPublic);
    std::vector<turn::Endpoint> targets = {loopback.local(), interface.local(), public_side.local(),
                                           turn::Endpoint(asio::ip::make_address("10.1.2.3"), 9)};
    for (const auto& t : targets) {
        ASSERT_EQ(c->permit(t).message->message_class(), StunClass::success);
        c->send_indication(t, hello);
    }
    // A Binding round trip after the indications: the server has handled them all, and what it
    // had sent on this host would be waiting in the sockets by then.
    ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    EXPECT_EQ(dropped(), targets.size());
    for (UdpPeer* u : {&loopback, &interface, &public_side})
        EXPECT_FALSE(u->receive(0ms));

    // An address the host gains while the relay runs is its own too.
    ASSERT_TRUE(Namespaces::ip({"addr", "add", "7.7.7.7/32", "dev", "lo"}));
    EXPECT_TRUE(vexil::testing::eventually(
        [&] { return relay->budget->own->contains(asio::ip::make_address("7.7.7.7")); }));
    UdpPeer late(asio::ip::make_address("7.7.7.7"));
    ASSERT_EQ(c->permit(late.local()).message->message_class(), StunClass::success);
    c->send_indication(late.local(), hello);
    ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    EXPECT_FALSE(late.receive(0ms));
    EXPECT_EQ(dropped(), targets.size() + 1);
}

TEST_F(RelayNetns, NinthPeerIsRefusedAndKnownPeersGoOn) {
    auto c = client();
    allocate(*c);
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < 9; ++i)
        peers.push_back(peer());
    ASSERT_EQ(c->permit(peers[0]->local()).message->message_class(), StunClass::success);
    for (auto& p : peers)
        c->send_indication(p->local(), hello);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(peers[static_cast<std::size_t>(i)]->receive(), hello) << i;
    ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    EXPECT_EQ(dropped(), 1u);
    c->send_indication(peers[0]->local(), hello);
    EXPECT_EQ(peers[0]->receive(), hello);
}

TEST_F(RelayNetns, PeerThatSendsFirstIsRefused) {
    auto c = client();
    turn::Endpoint relayed = allocate(*c);
    auto addressed = peer();
    auto stranger = peer();
    ASSERT_EQ(c->permit(addressed->local()).message->message_class(), StunClass::success);
    // The permission covers the stranger's address too, but it was never addressed: the first
    // datagram the client gets is the addressed peer's, which came after on the same socket.
    stranger->send(Bytes{'n', 'o'}, relayed);
    c->send_indication(addressed->local(), hello);
    ASSERT_EQ(addressed->receive(), hello);
    addressed->send(hello, relayed);
    auto got = c->socket().receive();
    ASSERT_TRUE(got);
    auto m = turn::StunMessage::parse(*got);
    ASSERT_TRUE(m);
    EXPECT_EQ(turn::decode_address(m->value(*m->find(turn::attr::xor_peer_address)),
                                   m->transaction_id(), true),
              addressed->local());
    EXPECT_EQ(dropped(), 1u);
}

TEST_F(RelayNetns, FourthAllocationIsRefusedUntilOneEnds) {
    std::vector<std::unique_ptr<TurnTestClient>> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(client());
    for (int i = 0; i < 3; ++i)
        allocate(*clients[static_cast<std::size_t>(i)]);
    turn::testing::Answer full = clients[3]->allocate();
    ASSERT_EQ(full.error_code(), 508);
    EXPECT_EQ(full.message->text(*full.message->find(turn::attr::error_code)).substr(4),
              "relay is full");
    EXPECT_EQ(relay->budget->active_allocations.load(), 3u);
    ASSERT_EQ(clients[0]
                  ->call(turn::method::refresh,
                         [](turn::StunWriter& w) { w.add_u32(turn::attr::lifetime, 0); })
                  .message->message_class(),
              StunClass::success);
    allocate(*clients[3]);
    EXPECT_EQ(relay->budget->active_allocations.load(), 3u);
}

TEST_F(RelayNetns, ExpiredCredentialIsRefused) {
    auto c = client(kSecret, -10s);
    EXPECT_EQ(c->allocate().error_code(), 401);
    EXPECT_EQ(relay->budget->active_allocations.load(), 0u);
}

TEST_F(RelayNetns, NewSecretRefusesOldCredentialsAndKeepsAllocations) {
    auto before = client();
    allocate(*before);
    auto p = peer();
    ASSERT_EQ(before->permit(p->local()).message->message_class(), StunClass::success);
    const std::string second = "fedcba9876543210-second";
    replace_relay_secret(*relay->auth, second);
    EXPECT_EQ(client(kSecret)->allocate().error_code(), 401);
    allocate(*client(second));
    // The allocation made before goes on relaying; only its next signed request fails.
    before->send_indication(p->local(), hello);
    EXPECT_EQ(p->receive(), hello);
    EXPECT_EQ(before->permit(p->local()).error_code(), 401);
}

TEST_F(RelayNetns, DatagramsTheSystemRefusesAreCountedAsDropped) {
    auto c = client();
    turn::Endpoint relayed = allocate(*c);
    // No route leads from the relay's host to this public address: the send fails at once.
    const turn::Endpoint unroutable(asio::ip::make_address("9.9.9.9"), 9);
    ASSERT_EQ(c->permit(unroutable).message->message_class(), StunClass::success);
    c->send_indication(unroutable, hello);
    ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    EXPECT_EQ(dropped(), 1u);

    // A peer's datagram of the largest size UDP carries cannot go to the client inside
    // ChannelData; the small one after it on the same relayed socket does.
    auto p = peer();
    ASSERT_EQ(c->bind_channel(0x4000, p->local()).message->message_class(), StunClass::success);
    c->send_channel(0x4000, hello);
    ASSERT_EQ(p->receive(), hello);
    p->send(Bytes(65507, 'x'), relayed);
    p->send(hello, relayed);
    auto got = c->socket().receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 4 + hello.size());
    EXPECT_EQ(dropped(), 2u);
}

TEST_F(RelayNetns, ByteLimitIsInclusive) {
    start(10, 0);
    auto c = client();
    allocate(*c);
    auto p = peer();
    ASSERT_EQ(c->permit(p->local()).message->message_class(), StunClass::success);
    c->send_indication(p->local(), Bytes(6, 'a'));
    EXPECT_EQ(p->receive()->size(), 6u);
    c->send_indication(p->local(), Bytes(4, 'b'));
    EXPECT_EQ(p->receive()->size(), 4u);
    c->send_indication(p->local(), Bytes(1, 'c'));
    ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    EXPECT_EQ(dropped(), 1u);
    EXPECT_EQ(relay->budget->bytes.load(), 10u);
}

TEST_F(RelayNetns, BurstIsCappedByTheBucket) {
    auto c = client();
    allocate(*c);
    auto p = peer();
    ASSERT_EQ(c->permit(p->local()).message->message_class(), StunClass::success);
    // 100 datagrams of 10 kB, each followed by a Binding round trip: the relay has handled each
    // before the next is sent, so none is lost to a full receive buffer and every one that did
    // not pass was refused by the budget. The peer never reads; what reaches it does not count.
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        c->send_indication(p->local(), Bytes(10000, 'x'));
        ASSERT_TRUE(c->transact(c->request(turn::method::binding, nullptr)).message);
    }
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::uint64_t passed = relay->budget->bytes.load();
    EXPECT_GE(passed, 500000u);
    EXPECT_LE(static_cast<double>(passed), 500000 + elapsed * 500000 + 10000);
    EXPECT_EQ(passed / 10000 + dropped(), 100u);
}

// coturn's client and peer against the relay started by the command, with the probe asking
// coturn's STUN server.
TEST(RelayNetnsCoturn, UclientRelaysToPeerThroughTheCommands) {
    Namespaces* ns = namespaces();
    if (!ns) GTEST_SKIP() << "needs root for network namespaces";
    // The servers never read their input: they are killed as soon as the test ends.
    const ChildOptions server{.capture_errors = true, .grace = 0ms};
    ChildProcess stun(
        ns->peer.exec({"turnserver", "--stun-only", "-n", "--no-cli", "--listening-ip", "6.6.6.2",
                       "--listening-port", "3478", "--log-file", "stdout", "--simple-log"}),
        server);
    ChildProcess echo(ns->peer.exec({"turnutils_peer", "-L", "6.6.6.2", "-p", "3480"}), server);
    ASSERT_TRUE(stun.running() && echo.running());
    // Our probe against coturn's STUN server: it maps through the relay's host as 6.6.6.1. The
    // server may not listen yet: a request it missed is asked again.
    ProbeSettings probe{{"6.6.6.2:3478"}, 200ms};
    Result<asio::ip::udp::endpoint> mapped = error("stun");
    vexil::testing::eventually(
        [&] { return (mapped = stun_mapped_address(kRelayPort + 1, probe)).ok(); });
    ASSERT_TRUE(mapped) << mapped.error();
    EXPECT_EQ(*mapped, asio::ip::udp::endpoint(kRelayPublic, kRelayPort + 1));

    vexil::testing::CommandHarness h;
    RelaySettings settings;
    settings.probe = {{"6.6.6.2:3478"}, vexil::testing::patience()};
    h.app().state().manage(std::make_shared<PeerRelay>(std::move(settings)));
    register_relay_commands(h.table());
    Json options = {{"port", kRelayPort}, {"monthBytes", 1'000'000'000}, {"usedBytes", 0}};
    Reply started = h.call("peer_relay_start", {{"options", options}});
    ASSERT_TRUE(std::holds_alternative<Json>(started)) << std::get<Error>(started).text;
    EXPECT_EQ(std::get<Json>(started)["publicIp"], "6.6.6.1");
    const std::string secret = "a-secret-of-the-web-ui";
    ASSERT_TRUE(std::holds_alternative<Json>(h.call("peer_relay_secret", {{"secret", secret}})));

    std::string user = credential_user(600s);
    ChildProcess uclient(ns->client.exec({"turnutils_uclient",
                                          "-c",
                                          "-s",
                                          "-n",
                                          "50",
                                          "-l",
                                          "100",
                                          "-z",
                                          "5",
                                          "-u",
                                          user,
                                          "-w",
                                          relay_credential_password(secret, user),
                                          "-e",
                                          "6.6.6.2",
                                          "-r",
                                          "3480",
                                          "-p",
                                          std::to_string(kRelayPort),
                                          "5.5.5.1"}),
                         {.capture_errors = true});
    std::string out = uclient.output();
    std::smatch m;
    // The final totals, both ways: 50 datagrams of 100 bytes out and echoed back.
    ASSERT_TRUE(std::regex_search(
        out, m, std::regex(R"(start_mclient: tot_send_bytes ~ (\d+), tot_recv_bytes ~ (\d+))")))
        << out;
    EXPECT_EQ(std::stoull(m[1]), 5000u) << out;
    EXPECT_EQ(std::stoull(m[2]), 5000u) << out;

    Json status = std::get<Json>(h.call("peer_relay_status"));
    EXPECT_EQ(status["running"], true);
    EXPECT_GE(status["bytes"].get<std::uint64_t>(), 10000u);
    Json stopped = std::get<Json>(h.call("peer_relay_stop"));
    EXPECT_EQ(stopped["bytes"], status["bytes"]);
}

} // namespace
} // namespace vexil::relay
