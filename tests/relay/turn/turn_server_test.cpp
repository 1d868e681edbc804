/*
 * Runs a real TurnServer on loopback UDP sockets and checks what its clients and peers receive. A
 * client's request goes through the server to an allocator that hands out plain loopback sockets,
 * and relayed datagrams then pass through those sockets to a peer and back. The sockets and the
 * tests share one count of open sockets, through which a test sees allocations begin and end from
 * the outside. SetUp starts a server with default options, so a test that needs others calls stop
 * and then start, and makes its clients afterwards, because start picks a new address.
 */
#include "relay/turn/turn_server.hpp"

#include "relay/turn/core_rig.hpp"
#include "relay/turn/turn_test_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

namespace turn {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::Bytes;
using testing::TurnTestClient;
using testing::UdpPeer;

const asio::ip::address kLoopback = asio::ip::make_address("127.0.0.1");

// A loopback UDP socket, non-blocking and close-on-exec, on port (0: one the system chooses),
// shared with others that ask for reuse_port.
vexil::UniqueFd loopback_socket(bool reuse_port = false, std::uint16_t port = 0) {
    vexil::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int one = 1;
    // Must come before bind, and on each socket that shares the port: a later socket can't join a
    // port whose first holder was bound without the option.
    if (reuse_port) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    Endpoint local(kLoopback, port);
    ::bind(fd.get(), static_cast<const sockaddr*>(local.data()),
           static_cast<socklen_t>(local.size()));
    return fd;
}

// Asks the system for the bound address, which is how the port chosen for a bind to port 0 becomes
// known.
Endpoint local_of(int fd) {
    Endpoint local;
    // Goes in as the room in local and comes back as the length written; resize then cuts the
    // endpoint to the real size of its address family.
    socklen_t len = static_cast<socklen_t>(local.capacity());
    ::getsockname(fd, static_cast<sockaddr*>(local.data()), &len);
    local.resize(len);
    return local;
}

// How many relayed sockets are open, and a wait for a count.
class OpenCount {
public:
    int value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Relay threads call this through PlainSocket while a test may be blocked in wait_for, so the
    // change and the wake-up both happen under the lock.
    void add(int n) {
        std::lock_guard lock(mutex_);
        value_ += n;
        changed_.notify_all();
    }
    // False when the count is not n within the test's patience.
    bool wait_for(int n) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before the first wait, so a count that is already n returns at
        // once, and a spurious wake-up goes back to waiting.
        return changed_.wait_for(lock, ::vexil::testing::patience(), [&] { return value_ == n; });
    }

private:
    // Mutable so that value() can lock it while staying const.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int value_ = 0;
};

// A relayed socket that lets everything through; it counts its closing.
class PlainSocket : public RelayedSocket {
public:
    // Takes over the descriptor and counts itself as open; close() takes the same 1 off again.
    PlainSocket(vexil::UniqueFd fd, std::shared_ptr<OpenCount> open)
        : fd_(std::move(fd)), open_(std::move(open)) {
        open_->add(1);
    }
    // Covers a socket dropped without an explicit close; after one, this call changes nothing.
    ~PlainSocket() override { close(); }
    int native_handle() const override { return fd_.get(); }
    std::size_t receive_from(ReceiveBatch& batch, std::error_code& ec) override {
        return batch.receive(fd_.get(), ec);
    }
    // Sets ec on both paths, so an error left from an earlier send doesn't outlive a successful
    // one. A failed send returns 0 with errno in ec; errno is read straight after sendto, before
    // another call can overwrite it.
    std::size_t send_to(std::span<const std::uint8_t> b, const Endpoint& peer,
                        std::error_code& ec) override {
        ssize_t n =
            ::sendto(fd_.get(), b.data(), b.size(), 0, static_cast<const sockaddr*>(peer.data()),
                     static_cast<socklen_t>(peer.size()));
        ec = n < 0 ? std::error_code(errno, std::system_category()) : std::error_code();
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    // The exchange lets just the first call lower the count, even if two threads close at once.
    // The descriptor itself is released with the object, so native_handle() still names it after
    // close().
    void close() override {
        if (!closed_.exchange(true)) open_->add(-1);
    }

private:
    vexil::UniqueFd fd_;
    // Shared, so a socket that outlives the allocator still has a count to lower.
    std::shared_ptr<OpenCount> open_;
    std::atomic<bool> closed_{false};
};

// Opens one loopback socket per allocation until limit sockets are open. It ignores the arguments
// of allocate, so what a client asks about its port has no effect here.
class LoopbackAllocator : public RelayAllocator {
public:
    std::shared_ptr<OpenCount> open = std::make_shared<OpenCount>();
    // Atomic because a test sets it while a server is running, whose threads read it in allocate.
    std::atomic<int> limit = 100;

    bool validate() override { return true; }
    // Refusing the IPv6 family here is what the Ipv6IsUnsupported case rests on, which expects
    // 440.
    bool supports_family(bool ipv4) override { return ipv4; }
    Allocated allocate(bool, std::uint16_t) override {
        // With limit 0 the very first request is refused, since 0 >= 0. The code and the text both
        // reach the client in the error answer.
        if (open->value() >= limit) return {nullptr, {}, 508, "relay is full"};
        vexil::UniqueFd fd = loopback_socket();
        // Read before the return statement, because fd is moved into the PlainSocket there and no
        // longer holds the descriptor afterwards.
        Endpoint local = local_of(fd.get());
        return {std::make_shared<PlainSocket>(std::move(fd), open), local, 0, {}};
    }
};

// Holds one server and the allocator it draws from. The allocator belongs to the fixture as well,
// so its count can still be read once the server is gone, and it carries over when a test restarts
// the server.
class TurnServerTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override { stop(); }

    // Serves the options on threads relay threads, all on one port.
    void start(ServerOptions options, int threads = 1) {
        // Realm, auth and allocator are overwritten whatever the caller passed; the other options
        // are kept.
        options.realm = "test.realm";
        options.auth = std::make_shared<testing::FixedAuth>();
        options.allocator = allocator;
        std::vector<vexil::UniqueFd> listeners;
        // The first listener binds port 0 and so settles the port; the others join it. It needs
        // reuse_port only when others follow, so with threads = 1 the port stays exclusive.
        listeners.push_back(loopback_socket(threads > 1));
        address = local_of(listeners.front().get());
        for (int i = 1; i < threads; ++i)
            listeners.push_back(loopback_socket(true, address.port()));
        auto started = TurnServer::start(std::move(listeners), std::move(options));
        ASSERT_TRUE(started.server) << started.error;
        server = std::move(started.server);
    }
    // Destroys the server. CloseEndsEveryAllocation reads the count right after this returns, so
    // the relayed sockets must be closed by then.
    void stop() { server.reset(); }
    TurnTestClient client(std::string password = "wonderland") {
        return TurnTestClient(address, "alice", std::move(password));
    }

    std::shared_ptr<LoopbackAllocator> allocator = std::make_shared<LoopbackAllocator>();
    std::unique_ptr<TurnServer> server;
    Endpoint address;
};

TEST_F(TurnServerTest, BindingAnswersTheClientsAddress) {
    TurnTestClient c = client();
    Answer a = c.transact(c.request(method::binding, nullptr));
    ASSERT_TRUE(a.message);
    EXPECT_EQ(a.message->message_class(), StunClass::success);
    // On loopback nothing rewrites addresses, so the address the server saw is the one the
    // client's socket is bound to.
    EXPECT_EQ(a.address(attr::xor_mapped_address), c.socket().local());
}

TEST_F(TurnServerTest, UnsignedAllocateGetsAChallenge) {
    TurnTestClient c = client();
    Answer a = c.transact(c.request(method::allocate, nullptr));
    EXPECT_EQ(a.error_code(), 401);
    EXPECT_EQ(a.text(attr::realm), "test.realm");
    // Compares just the leading 13 characters; the forged nonce in the TurnAuth cases begins with
    // the same ones.
    EXPECT_EQ(a.text(attr::nonce).substr(0, 13), "obMatJos2AAAB");
    ASSERT_NE(a.message->find(attr::password_algorithms), nullptr);
    // The request named no user, so the server has no key to sign this answer with.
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
    // The first client is gone by now, but closing its socket doesn't end its allocation, so both
    // still count.
    EXPECT_EQ(allocator->open->value(), 2);
}

TEST_F(TurnServerTest, WrongPasswordIsUnauthenticated) {
    TurnTestClient c = client("looking-glass");
    EXPECT_EQ(c.allocate().error_code(), 401);
    // The refusal must come before the allocator is asked, or a socket would have been opened.
    EXPECT_EQ(allocator->open->value(), 0);
}

// A request the server must refuse. It is a function of the client rather than fixed bytes,
// because a usable nonce exists only once the server has handed one out.
struct AuthCase {
    const char* name;
    std::function<Bytes(TurnTestClient&)> request;
    int code;
};

class TurnAuth : public TurnServerTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(TurnAuth, Refuses) {
    TurnTestClient c = client();
    // The unsigned Allocate draws a challenge, and learning it lets the requests made through c be
    // signed with a live nonce. What is then refused is the case's own defect, not a missing
    // nonce.
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    EXPECT_EQ(c.transact(GetParam().request(c)).error_code(), GetParam().code);
}

// Builds an Allocate by hand, so a case can choose the nonce and leave out the realm or add an
// algorithm choice, which the client's own request() gives no way to do here.
Bytes signed_with(const std::string& nonce, bool with_realm, bool with_choice) {
    Bytes buf(512);
    StunWriter w(buf, method::allocate, StunClass::request, testing::fresh_id());
    // The protocol number sits in the first of four bytes: 17u << 24 is 0x11000000, UDP with three
    // zero bytes after it.
    w.add_u32(attr::requested_transport, 17u << 24);
    w.add_text(attr::username, "alice");
    if (with_realm) w.add_text(attr::realm, "test.realm");
    w.add_text(attr::nonce, nonce);
    if (with_choice) {
        // Two bytes of algorithm number, 2, then two bytes of parameter length, 0.
        std::uint8_t chosen[4] = {0, 2, 0, 0};
        w.add(attr::password_algorithm, chosen);
    }
    auto key = md5("alice:test.realm:wonderland");
    // Signed last, because the integrity attribute covers what stands before it. The buffer is cut
    // to size after that, so the signature is included.
    w.sign_sha1(key);
    buf.resize(w.size());
    return buf;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TurnAuth,
    ::testing::Values(
        AuthCase{"ForgedNonceIsStale",
                 [](TurnTestClient&) {
                     // The prefix matches a real nonce, so the refusal has to come from the
                     // characters after it.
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
                     // A bare header without attributes, which fits easily in 64 bytes; it is sent
                     // just to draw a challenge with a fresh nonce.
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
                         // Protocol 6 is TCP, in the same first byte where the other cases put 17.
                         w.add_u32(attr::requested_transport, 6u << 24);
                     });
                 },
                 442},
        AuthCase{"Ipv6IsUnsupported",
                 [](TurnTestClient& c) {
                     return c.request(method::allocate, [](StunWriter& w) {
                         // A valid transport is sent along, so the address family is the one thing
                         // left to refuse.
                         w.add_u32(attr::requested_transport, 17u << 24);
                         w.add_u32(attr::requested_address_family, 2u << 24);
                     });
                 },
                 440},
        AuthCase{"UnknownRequiredAttribute",
                 [](TurnTestClient& c) {
                     return c.request(method::allocate, [](StunWriter& w) {
                         w.add_u32(attr::requested_transport, 17u << 24);
                         // Types below 0x8000 must be understood by the receiver, so the server
                         // may not skip this one.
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
        // A different unknown type from the one in the TurnAuth case; the answer must name exactly
        // this one.
        w.add_u32(0x0031, 1);
    }));
    ASSERT_EQ(a.error_code(), 420);
    const AttributeRef* list = a.message->find(attr::unknown_attributes);
    ASSERT_NE(list, nullptr);
    // The attribute's value is a list of 16-bit types, so the single type 0x0031 makes two bytes.
    EXPECT_EQ(Bytes(a.message->value(*list).begin(), a.message->value(*list).end()),
              (Bytes{0x00, 0x31}));
    // Unlike the 401 challenge, this error follows a request that passed authentication, so it is
    // signed with the user's key.
    EXPECT_TRUE(a.message->integrity_ok(md5("alice:test.realm:wonderland")));
}

TEST_F(TurnServerTest, RetransmittedAllocateGetsTheSameAnswerAndAnotherIsAMismatch) {
    TurnTestClient c = client();
    c.learn(c.transact(c.request(method::allocate, nullptr)));
    // Fixed up front and sent twice in identical bytes, which is what makes the second request a
    // retransmission.
    TransactionId id = testing::fresh_id();
    Bytes req = c.request(
        method::allocate, [](StunWriter& w) { w.add_u32(attr::requested_transport, 17u << 24); },
        id);
    Answer first = c.transact(req);
    Answer again = c.transact(req);
    EXPECT_EQ(first.message->message_class(), StunClass::success);
    EXPECT_EQ(first.bytes, again.bytes);
    // A new transaction from the same address is no retransmission, so it meets the allocation
    // that already exists.
    EXPECT_EQ(c.allocate().error_code(), 437);
    // Still one socket: neither the repeat nor the refused request opened another.
    EXPECT_EQ(allocator->open->value(), 1);
}

TEST_F(TurnServerTest, FullAllocatorAnswersItsError) {
    allocator->limit = 0;
    TurnTestClient c = client();
    Answer a = c.allocate();
    EXPECT_EQ(a.error_code(), 508);
    const AttributeRef* e = a.message->find(attr::error_code);
    // The value starts with four bytes that hold the code, 5 and 8 in the last two for 508; the
    // reason text begins after them.
    EXPECT_EQ(a.message->text(*e).substr(4), "relay is full");
}

TEST_F(TurnServerTest, DataFlowsThroughIndicationsAndChannels) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer peer;
    Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    // Without a permission nothing passes: the first datagram the peer gets is the one sent
    // after the permission, and the relay handled both in order.
    c.send_indication(peer.local(), Bytes{'n', 'o'});
    ASSERT_EQ(c.permit(peer.local()).message->message_class(), StunClass::success);
    c.send_indication(peer.local(), hello);
    // Filled with the source address of the datagram the peer receives, which is where its replies
    // must go.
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

    // Binding changes the form of what comes back: the same peer's datagrams now arrive as
    // ChannelData instead of Data indications.
    ASSERT_EQ(c.bind_channel(0x4001, peer.local()).message->message_class(), StunClass::success);
    c.send_channel(0x4001, hello);
    EXPECT_EQ(peer.receive(), hello);
    peer.send(back, relayed);
    auto channel = c.socket().receive();
    ASSERT_TRUE(channel);
    // Channel number, then length 6, then the payload. Its 6 bytes are not padded to a multiple of
    // four, as UDP already marks the end.
    EXPECT_EQ(*channel, (Bytes{0x40, 0x01, 0x00, 0x06, 'w', 'o', 'r', 'l', 'd', '!'}));
}

TEST_F(TurnServerTest, ChannelRulesHold) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer p1, p2;
    // 0x3FFF and 0x5000 lie just outside the range of channel numbers, 0x4000 to 0x4FFF.
    EXPECT_EQ(c.bind_channel(0x3FFF, p1.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x5000, p1.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x4000, p1.local()).message->message_class(), StunClass::success);
    // Repeating the same pair refreshes the binding. The two refusals below break the pairing from
    // either side: a bound number with a new peer, and a bound peer with a new number.
    EXPECT_EQ(c.bind_channel(0x4000, p1.local()).message->message_class(), StunClass::success);
    EXPECT_EQ(c.bind_channel(0x4000, p2.local()).error_code(), 400);
    EXPECT_EQ(c.bind_channel(0x4002, p1.local()).error_code(), 400);
    // ChannelData on an unbound number goes nowhere: what p1 gets first is what followed it.
    c.send_channel(0x4003, Bytes{1, 2, 3});
    c.send_channel(0x4000, Bytes{4, 5, 6});
    EXPECT_EQ(p1.receive(), (Bytes{4, 5, 6}));
}

TEST_F(TurnServerTest, RefreshToZeroEndsTheAllocation) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    Answer r = c.call(method::refresh, [](StunWriter& w) { w.add_u32(attr::lifetime, 0); });
    ASSERT_EQ(r.message->message_class(), StunClass::success);
    // Read without waiting, so the relayed socket must be closed before the success answer goes
    // out.
    EXPECT_EQ(allocator->open->value(), 0);
    EXPECT_EQ(c.call(method::refresh, nullptr).error_code(), 437);
    // The client's address is free again, so the same socket can hold a new allocation.
    EXPECT_EQ(c.allocate().message->message_class(), StunClass::success);
}

TEST_F(TurnServerTest, OtherUserOnTheSameAllocationIsWrongCredentials) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    c.set_user("bob", "builder");
    // bob gets 441 rather than 401: his credentials are accepted, but the allocation was made by
    // alice. mallory below fails at authentication itself.
    EXPECT_EQ(c.call(method::refresh, nullptr).error_code(), 441);
    TurnTestClient stranger(address, "mallory", "x");
    EXPECT_EQ(stranger.allocate().error_code(), 401);
}

TEST_F(TurnServerTest, LifetimeEndsAnAllocation) {
    // Options are taken at start, so the server from SetUp has to go first.
    stop();
    ServerOptions options;
    options.default_lifetime = 1s;
    // With the default and the maximum both at 1s, a longer lifetime can't be granted whatever the
    // client asks for.
    options.max_lifetime = 1s;
    options.sweep_interval = 50ms;
    start(options);
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    EXPECT_EQ(allocator->open->value(), 1);
    // The sweep ends it within a second and a sweep interval; the wait is for that event.
    EXPECT_TRUE(allocator->open->wait_for(0));
    EXPECT_EQ(c.call(method::refresh, nullptr).error_code(), 437);
}

TEST_F(TurnServerTest, CloseEndsEveryAllocation) {
    TurnTestClient a = client(), b = client();
    ASSERT_EQ(a.allocate().message->message_class(), StunClass::success);
    ASSERT_EQ(b.allocate().message->message_class(), StunClass::success);
    stop();
    EXPECT_EQ(allocator->open->value(), 0);
}

TEST_F(TurnServerTest, GarbageNeverStopsTheServer) {
    TurnTestClient c = client();
    ASSERT_EQ(c.allocate().message->message_class(), StunClass::success);
    UdpPeer junk;
    // A fixed seed, so each run sends the same bytes and a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        Bytes b(rng() % 120);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        // Half look like STUN or ChannelData so they get past the first byte.
        if (!b.empty() && i % 2 == 0) b[0] = static_cast<std::uint8_t>(i % 4 == 0 ? 0x00 : 0x40);
        // Every fourth datagram also gets STUN's magic cookie in bytes 4 to 7, which takes it
        // further into the parser.
        if (b.size() >= 8 && i % 4 == 0) {
            b[4] = 0x21, b[5] = 0x12, b[6] = 0xA4, b[7] = 0x42;
            // The length is what follows the 20-byte header, rounded down to a multiple of four:
            // 50 bytes give 30, then 28. Below 20 bytes the subtraction wraps, so 10 bytes give
            // 244, a length far past the datagram's end.
            b[2] = 0, b[3] = static_cast<std::uint8_t>((b.size() - 20) & ~3u);
        }
        // Each datagram goes out from two sources, one the server doesn't know and one that holds
        // an allocation, so both paths see the garbage.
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

TEST_F(TurnServerTest, DatagramTheSystemRefusesIsReportedDropped) {
    stop();
    // Atomic and shared because the callback runs on a server thread, and its copy of the pointer
    // keeps the counter alive as long as the callback.
    auto reported = std::make_shared<std::atomic<std::size_t>>(0);
    ServerOptions options;
    options.dropped = [reported] { ++*reported; };
    start(options);
    TurnTestClient c = client();
    Answer a = c.allocate();
    ASSERT_EQ(a.message->message_class(), StunClass::success);
    Endpoint relayed = *a.address(attr::xor_relayed_address);
    UdpPeer peer;
    ASSERT_EQ(c.bind_channel(0x4000, peer.local()).message->message_class(), StunClass::success);
    // The largest datagram UDP carries does not fit into ChannelData; the small one after it,
    // on the same relayed socket, reaches the client, so the first was handled by then.
    peer.send(Bytes(65507, 'x'), relayed);
    peer.send(Bytes{'h', 'i'}, relayed);
    EXPECT_EQ(c.socket().receive(), (Bytes{0x40, 0x00, 0x00, 0x02, 'h', 'i'}));
    // 65507 is 65535 less 20 bytes of IPv4 header and 8 of UDP header. Four bytes of channel
    // header would make it 65511, which the system refuses to send.
    EXPECT_EQ(reported->load(), 1u);
}

TEST_F(TurnServerTest, ThreadsKeepEachClientWithItsAllocation) {
    stop();
    start({}, 4);
    // The kernel spreads the clients over the four listeners by their addresses; every request
    // and every datagram of a client must reach the thread that holds its allocation.
    std::vector<std::unique_ptr<TurnTestClient>> clients;
    // One peer serves all the clients, and each of them binds it to 0x4000: channel numbers belong
    // to an allocation, so they don't clash.
    UdpPeer peer;
    const Bytes hello = {'h', 'i'};
    for (int i = 0; i < 12; ++i) {
        clients.push_back(std::make_unique<TurnTestClient>(address, "alice", "wonderland"));
        TurnTestClient& c = *clients.back();
        Answer a = c.allocate();
        ASSERT_EQ(a.message->message_class(), StunClass::success) << i;
        ASSERT_EQ(c.bind_channel(0x4000, peer.local()).message->message_class(), StunClass::success)
            << i;
        c.send_channel(0x4000, hello);
        Endpoint relayed;
        ASSERT_EQ(peer.receive(::vexil::testing::patience(), &relayed), hello) << i;
        // The peer must see this client's own relayed address as the source, which shows the data
        // left through the right allocation.
        EXPECT_EQ(relayed, a.address(attr::xor_relayed_address));
        peer.send(hello, relayed);
        EXPECT_EQ(c.socket().receive(), (Bytes{0x40, 0x00, 0x00, 0x02, 'h', 'i'})) << i;
    }
    // Each refresh must again reach the thread holding that client's allocation; on another thread
    // it would find none to end.
    for (auto& c : clients)
        EXPECT_EQ(c->refresh(0).message->message_class(), StunClass::success);
    EXPECT_EQ(allocator->open->value(), 0);
}

} // namespace
} // namespace turn
