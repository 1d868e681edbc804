#include "relay/turn/turn_server.hpp"

#include "relay/turn/turn_test_client.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>

#include <atomic>
#include <future>
#include <random>

namespace turn {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Bytes;
using testing::TurnTestClient;
using testing::UdpPeer;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// Keys for two users, "alice" (password "wonderland") and "bob" ("builder"), under any realm.
class FixedAuth : public AuthHandler {
public:
    KeyLookup auth_key(std::string_view user, std::string_view realm, const Endpoint& c) override {
        return auth_key_for_algorithm(user, realm, c, kPasswordMd5);
    }
    std::vector<std::uint16_t> password_algorithms() override { return {2, 1}; }
    KeyLookup auth_key_for_algorithm(std::string_view user, std::string_view realm, const Endpoint&,
                                     std::uint16_t algorithm) override {
        if (user != "alice" && user != "bob") return {std::nullopt, "unknown"};
        std::string text = std::string(user) + ":" + std::string(realm) + ":" +
                           (user == "alice" ? "wonderland" : "builder");
        if (algorithm == kPasswordMd5) {
            auto d = md5(text);
            return {Key(d.begin(), d.end()), {}};
        }
        auto d = sha256(text);
        return {Key(d.begin(), d.end()), {}};
    }
};

// A relayed socket that lets everything through; it counts its closing.
class PlainSocket : public RelayedSocket {
public:
    PlainSocket(asio::ip::udp::socket s, std::shared_ptr<std::atomic<int>> open)
        : socket_(std::move(s)), open_(std::move(open)) {
        socket_.non_blocking(true);
        ++*open_;
    }
    ~PlainSocket() override { close(); }
    void async_wait_readable(std::function<void(const std::error_code&)> h) override {
        socket_.async_wait(asio::ip::udp::socket::wait_read, std::move(h));
    }
    std::size_t receive_from(ReceiveBatch& batch, std::error_code& ec) override {
        return batch.receive(socket_.native_handle(), ec);
    }
    std::size_t send_to(std::span<const std::uint8_t> b, const Endpoint& peer,
                        std::error_code& ec) override {
        return socket_.send_to(asio::buffer(b.data(), b.size()), peer, 0, ec);
    }
    Endpoint local_endpoint() const override { return socket_.local_endpoint(); }
    void close() override {
        if (!closed_.exchange(true)) --*open_;
        std::error_code ignored;
        socket_.cancel(ignored);
    }

private:
    asio::ip::udp::socket socket_;
    std::shared_ptr<std::atomic<int>> open_;
    std::atomic<bool> closed_{false};
};

class LoopbackAllocator : public RelayAllocator {
public:
    std::shared_ptr<std::atomic<int>> open = std::make_shared<std::atomic<int>>(0);
    int limit = 100;

    bool validate() override { return true; }
    bool supports_family(bool ipv4) override { return ipv4; }
    Allocated allocate(const asio::any_io_executor& ex, bool, std::uint16_t) override {
        if (*open >= limit) return {nullptr, {}, 508, "relay is full"};
        asio::ip::udp::socket s(ex, Endpoint(kLoopback, 0));
        Endpoint local = s.local_endpoint();
        return {std::make_shared<PlainSocket>(std::move(s), open), local, 0, {}};
    }
};

class TurnServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override { stop(); }

    void start(ServerOptions options) {
        options.realm = "test.realm";
        options.auth = std::make_shared<FixedAuth>();
        options.allocator = allocator;
        asio::ip::udp::socket listener(pool, Endpoint(kLoopback, 0));
        address = listener.local_endpoint();
        auto started =
            TurnServer::start(pool.get_executor(), std::move(listener), std::move(options));
        ASSERT_TRUE(started.server) << started.error;
        server = started.server;
    }
    void stop() {
        if (!server) return;
        std::promise<void> done;
        server->close([&] { done.set_value(); });
        done.get_future().wait();
        server.reset();
    }
    TurnTestClient client(std::string password = "wonderland") {
        return TurnTestClient(address, "alice", std::move(password));
    }

    asio::thread_pool pool{2};
    std::shared_ptr<LoopbackAllocator> allocator = std::make_shared<LoopbackAllocator>();
    std::shared_ptr<TurnServer> server;
    Endpoint address;
};

TEST_F(TurnServerTest, BindingAnswersTheClientsAddress) {
    TurnTestClient c = client();
    Answer a = c.transact(c.request(method::binding, nullptr));
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->message_class(), StunClass::success);
    EXPECT_EQ(a.address(attr::xor_mapped_address), c.socket().local());
}

TEST_F(TurnServerTest, UnsignedAllocateGetsAChallenge) {
    TurnTestClient c = client();
    Answer a = c.transact(c.request(method::allocate, nullptr));
    EXPECT_EQ(a.error_code(), 401);
    EXPECT_EQ(a.text(attr::realm), "test.realm");
    EXPECT_EQ(a.text(attr::nonce).substr(0, 13), "obMatJos2AAAB");
    ASSERT_NE(a.message->find(attr::password_algorithms), nullptr);
    EXPECT_EQ(a.message->find(attr::message_integrity), nullptr);
}

TEST_F(TurnServerTest, AllocateWithMd5AndWithSha256) {
    for (bool sha256 : {false, true}) {
        TurnTestClient c = client();
        Answer a = c.allocate(sha256);
        ASSERT_TRUE(a.message);
        EXPECT_EQ(a.message->message_class(), StunClass::success) << a.error_code();
        EXPECT_EQ(a.message->uses_sha256(), sha256);
        auto relayed = a.address(attr::xor_relayed_address);
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->address(), kLoopback);
        EXPECT_EQ(a.address(attr::xor_mapped_address), c.socket().local());
    }
    EXPECT_EQ(*allocator->open, 2);
}

TEST_F(TurnServerTest, WrongPasswordIsUnauthenticated) {
    TurnTestClient c = client("looking-glass");
    EXPECT_EQ(c.allocate().error_code(), 401);
    EXPECT_EQ(*allocator->open, 0);
}

struct AuthCase {
    const char* name;
    std::function<Bytes(TurnTestClient&)> request;
    int code;
};

class TurnAuth : public TurnServerTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(TurnAuth, Refuses) {
    TurnTestClient c = client();
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    EXPECT_EQ(c.transact(GetParam().request(c)).error_code(), GetParam().code);
}

Bytes signed_with(const std::string& nonce, bool with_realm, bool with_choice) {
    Bytes buf(512);
    StunWriter w(buf, method::allocate, StunClass::request, testing::fresh_id());
    w.add_u32(attr::requested_transport, 17u << 24);
    w.add_text(attr::username, "alice");
    if (with_realm) w.add_text(attr::realm, "test.realm");
    w.add_text(attr::nonce, nonce);
    if (with_choice) {
        std::uint8_t chosen[4] = {0, 2, 0, 0};
        w.add(attr::password_algorithm, chosen);
    }
    auto key = md5("alice:test.realm:wonderland");
    w.sign_sha1(key);
    buf.resize(w.size());
    return buf;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnAuth,
    ::testing::Values(
        AuthCase{"ForgedNonceIsStale",
                 [](TurnTestClient&) {
                     return signed_with("obMatJos2AAAB0000000000000000000000000000000000000000",
                                        true, false);
                 },
                 438},
        AuthCase{"MissingRealmIsBad",
                 [](TurnTestClient&) { return signed_with("x", false, false); }, 400},
        AuthCase{"ChoiceWithoutListIsBad",
                 [](TurnTestClient& c) {
                     // A real nonce: the nonce check passes, the algorithm check fails.
                     Bytes buf(64);
                     StunWriter w(buf, method::allocate, StunClass::request, testing::fresh_id());
                     buf.resize(w.size());
                     Answer fresh = c.transact(buf);
                     return signed_with(fresh.text(attr::nonce), true, true);
                 },
                 400},
        AuthCase{"MissingTransportIsBad",
                 [](TurnTestClient& c) { return c.request(method::allocate, nullptr); }, 400},
        AuthCase{"TcpIsUnsupported",
                 [](TurnTestClient& c) {
                     return c.request(method::allocate, [](StunWriter& w) {
                         w.add_u32(attr::requested_transport, 6u << 24);
                     });
                 },
                 442},
        AuthCase{"Ipv6IsUnsupported",
                 [](TurnTestClient& c) {
                     return c.request(method::allocate, [](StunWriter& w) {
                         w.add_u32(attr::requested_transport, 17u << 24);
                         w.add_u32(attr::requested_address_family, 2u << 24);
                     });
                 },
                 440},
        AuthCase{"UnknownRequiredAttribute",
                 [](TurnTestClient& c) {
                     return c.request(method::allocate, [](StunWriter& w) {
                         w.add_u32(attr::requested_transport, 17u << 24);
                         w.add_u32(0x0030, 1);
                     });
                 },
                 420},
        AuthCase{"RefreshWithoutAllocation",
                 [](TurnTestClient& c) { return c.request(method::refresh, nullptr); }, 437}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TurnServerTest, UnknownAttributeIsNamed) {
    TurnTestClient c = client();
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    Answer a = c.transact(c.request(method::allocate, [](StunWriter& w) {
        w.add_u32(attr::requested_transport, 17u << 24);
        w.add_u32(0x0031, 1);
    }));
    ASSERT_EQ(a.error_code(), 420);
    const AttributeRef* list = a.message->find(attr::unknown_attributes);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Bytes(a.message->value(*list).begin(), a.message->value(*list).end()),
              (Bytes{0x00, 0x31}));
    EXPECT_TRUE(a.message->integrity_ok(md5("alice:test.realm:wonderland")));
}

TEST_F(TurnServerTest, RetransmittedAllocateGetsTheSameAnswerAndAnotherIsAMismatch) {
    TurnTestClient c = client();
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    TransactionId id = testing::fresh_id();
    Bytes req = c.request(
        method::allocate, [](StunWriter& w) { w.add_u32(attr::requested_transport, 17u << 24); },
        id);
    Answer first = c.transact(req);
    Answer again = c.transact(req);
    EXPECT_EQ(first.message->message_class(), StunClass::success);
    EXPECT_EQ(first.bytes, again.bytes);
    EXPECT_EQ(c.allocate().error_code(), 437);
    EXPECT_EQ(*allocator->open, 1);
}

TEST_F(TurnServerTest, FullAllocatorAnswersItsError) {
    allocator->limit = 0;
    TurnTestClient c = client();
    Answer a = c.allocate();
    EXPECT_EQ(a.error_code(), 508);
    const AttributeRef* e = a.message->find(attr::error_code);
    EXPECT_EQ(a.message->text(*e).substr(4), "relay is full");
}

TEST_F(TurnServerTest, DataFlowsThroughIndicationsAndChannels) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer peer;
    Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    // Without a permission nothing passes.
    c.send_indication(peer.local(), hello);
    EXPECT_FALSE(peer.receive(200ms));

    ASSERT_EQ(c.permit(peer.local()).message->message_class(), StunClass::success);
    c.send_indication(peer.local(), hello);
    Endpoint relayed;
    auto got = peer.receive(::vexil::testing::patience(), &relayed);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, hello);

    Bytes back = {'w', 'o', 'r', 'l', 'd', '!'};
    peer.send(back, relayed);
    auto data = c.socket().receive();
    ASSERT_TRUE(data);
    auto m = StunMessage::parse(*data);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->method(), method::data);
    EXPECT_EQ(m->message_class(), StunClass::indication);
    EXPECT_EQ(decode_address(m->value(*m->find(attr::xor_peer_address)), m->transaction_id(), true),
              peer.local());
    auto payload = m->value(*m->find(attr::data));
    EXPECT_EQ(Bytes(payload.begin(), payload.end()), back);

    ASSERT_EQ(c.bind_channel(0x4001, peer.local()).message->message_class(), StunClass::success);
    c.send_channel(0x4001, hello);
    EXPECT_EQ(peer.receive(), hello);
    peer.send(back, relayed);
    auto channel = c.socket().receive();
    ASSERT_TRUE(channel);
    EXPECT_EQ(*channel, (Bytes{0x40, 0x01, 0x00, 0x06, 'w', 'o', 'r', 'l', 'd', '!'}));
}

TEST_F(TurnServerTest, ChannelRulesHold) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer p1, p2;
    EXPECT_EQ(c.bind_channel(0x3FFF, p1.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x5000, p1.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x4000, p1.local()).message->message_class(), StunClass::success);
    EXPECT_EQ(c.bind_channel(0x4000, p1.local()).message->message_class(), StunClass::success);
    EXPECT_EQ(c.bind_channel(0x4000, p2.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x4002, p1.local()).error_code(), 400);
    // ChannelData on an unbound number goes nowhere.
    c.send_channel(0x4003, Bytes{1, 2, 3});
    EXPECT_FALSE(p1.receive(200ms));
}

TEST_F(TurnServerTest, RefreshToZeroEndsTheAllocation) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    Answer r = c.call(method::refresh, [](StunWriter& w) { w.add_u32(attr::lifetime, 0); });
    ASSERT_EQ(r.message->message_class(), StunClass::success);
    EXPECT_EQ(*allocator->open, 0);
    EXPECT_EQ(c.call(method::refresh, nullptr).error_code(), 437);
    EXPECT_EQ(c.allocate().message->message_class(), StunClass::success);
}

TEST_F(TurnServerTest, OtherUserOnTheSameAllocationIsWrongCredentials) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    c.set_user("bob", "builder");
    EXPECT_EQ(c.call(method::refresh, nullptr).error_code(), 441);
    TurnTestClient stranger(address, "mallory", "x");
    EXPECT_EQ(stranger.allocate().error_code(), 401);
}

TEST_F(TurnServerTest, LifetimeEndsAnAllocation) {
    stop();
    ServerOptions options;
    options.default_lifetime = 1s;
    options.max_lifetime = 1s;
    options.sweep_interval = 50ms;
    start(options);
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    EXPECT_EQ(*allocator->open, 1);
    EXPECT_TRUE(::vexil::testing::eventually([&] { return *allocator->open == 0; }));
}

TEST_F(TurnServerTest, CloseEndsEveryAllocation) {
    TurnTestClient a = client(), b = client();
    ASSERT_EQ(a.allocate().message->message_class(), StunClass::success);
    ASSERT_EQ(b.allocate().message->message_class(), StunClass::success);
    stop();
    EXPECT_EQ(*allocator->open, 0);
}

TEST_F(TurnServerTest, GarbageNeverStopsTheServer) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer junk;
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(rng() % 120);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        // Half look like STUN or ChannelData so they get past the first byte.
        if (!b.empty() && i % 2 == 0) b[0] = static_cast<std::uint8_t>(i % 4 == 0 ? 0x00 : 0x40);
        if (b.size() >= 8 && i % 4 == 0) {
            b[4] = 0x21, b[5] = 0x12, b[6] = 0xA4, b[7] = 0x42;
            b[2] = 0, b[3] = static_cast<std::uint8_t>((b.size() - 20) & ~3u);
        }
        junk.send(b, address);
        c.socket().send(b, address);
    }
    // The server answers much of that garbage, so c's socket holds a backlog of answers; a
    // fresh client shows the server still serves, retransmitting as a STUN client does while
    // the server works through what is queued.
    TurnTestClient fresh = client();
    Answer a;
    for (int attempt = 0; attempt < 5 && !a.message; ++attempt)
        a = fresh.transact(fresh.request(method::binding, nullptr));
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->message_class(), StunClass::success);
}

} // namespace
} // namespace turn
