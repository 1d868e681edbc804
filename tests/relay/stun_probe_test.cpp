#include "relay/stun_probe.hpp"

#include "base/sys_error.hpp"
#include "relay/fake_stun_server.hpp"
#include "relay/turn/stun_message.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace vexil::relay {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using testing::LoopbackSocket;

std::uint16_t free_port() {
    LoopbackSocket s;
    return s.port();
}

// Builds an answer: the type, the cookie, the transaction ID and raw attribute bytes, with the
// length field given or counted.
Bytes answer(const turn::TransactionId& id, const Bytes& attrs, std::uint16_t type = 0x0101,
             std::optional<std::uint16_t> length = std::nullopt) {
    std::uint16_t n = length.value_or(static_cast<std::uint16_t>(attrs.size()));
    Bytes b{static_cast<std::uint8_t>(type >> 8),
            static_cast<std::uint8_t>(type),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n),
            0x21,
            0x12,
            0xA4,
            0x42};
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), attrs.begin(), attrs.end());
    return b;
}

const Bytes kMapped203 = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 203, 0, 113, 7};
const Bytes kMapped198 = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x0d, 0x96, 198, 51, 100, 1};
const Bytes kMappedFamily3 = {0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x0d, 0x96, 203, 0, 113, 7};
// XOR-MAPPED-ADDRESS 192.0.2.1:32853.
const Bytes kXor192 = {0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43};
const Bytes kXorTooShort = {0x00, 0x20, 0x00, 0x04, 0x00, 0x01, 0xa1, 0x47};
const Bytes kUnknown = {0x80, 0x30, 0x00, 0x05, 1, 2, 3, 4, 5, 0, 0, 0};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One datagram the fake server sends after the request: built from the request's transaction
// ID, sent from the server's socket or from a stranger's.
struct Reply {
    std::function<Bytes(const turn::TransactionId&)> build;
    bool from_stranger = false;
};

// A STUN server that answers the first request with a script, then goes silent.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Reply> script)
        : thread_([this, script = std::move(script)] { run(script); }) {}
    ~ScriptedServer() { thread_.join(); }
    std::string address() const { return socket_.address(); }
    Bytes request() const { return request_; }

private:
    void run(const std::vector<Reply>& script) {
        Bytes buf(1500);
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t got = ::recvfrom(socket_.fd(), buf.data(), buf.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) return;
        request_.assign(buf.begin(), buf.begin() + got);
        turn::TransactionId id{};
        if (got >= 20) std::memcpy(id.data(), buf.data() + 8, 12);
        for (const Reply& r : script) {
            Bytes out = r.build(id);
            ::sendto(r.from_stranger ? stranger_.fd() : socket_.fd(), out.data(), out.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    LoopbackSocket socket_;
    LoopbackSocket stranger_;
    Bytes request_;
    std::thread thread_;
};

Reply send_attrs(Bytes attrs) {
    return {[attrs](const turn::TransactionId& id) { return answer(id, attrs); }};
}

// The probe ends at the first usable answer, so a case that expects one never waits out its
// limit: the limit is long enough for any machine to schedule the scripted server. Cases that
// expect silence or junk to end the probe take the short one.
constexpr auto kAnswerExpected = 60s;
constexpr auto kNoAnswerExpected = 300ms;

ProbeSettings settings_of(std::vector<std::string> servers,
                          std::chrono::milliseconds limit = kAnswerExpected) {
    return {std::move(servers), limit};
}

struct ProbeCase {
    const char* name;
    std::vector<Reply> script;
    std::string expected; // "address:port" or the error text
};

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, AnswersAsExpected) {
    ScriptedServer server(GetParam().script);
    const bool answer_expected = GetParam().expected != "stun";
    auto r = stun_mapped_address(
        free_port(),
        settings_of({server.address()}, answer_expected ? kAnswerExpected : kNoAnswerExpected));
    std::string got = r ? r->address().to_string() + ":" + std::to_string(r->port()) : r.error();
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Odd, Probe,
    ::testing::Values(
        ProbeCase{"XorWinsOverEarlierMapped",
                  {send_attrs(cat({kMapped203, kXor192}))},
                  "192.0.2.1:32853"},
        ProbeCase{
            "XorWinsOverLaterMapped", {send_attrs(cat({kXor192, kMapped203}))}, "192.0.2.1:32853"},
        ProbeCase{"MappedOnlyAfterUnknown",
                  {send_attrs(cat({kUnknown, kMapped203}))},
                  "203.0.113.7:3478"},
        ProbeCase{"FirstParsedMappedCounts",
                  {send_attrs(cat({kMappedFamily3, kMapped198, kMapped203}))},
                  "198.51.100.1:3478"},
        ProbeCase{
            "BadXorThenMapped", {send_attrs(cat({kXorTooShort, kMapped203}))}, "203.0.113.7:3478"},
        ProbeCase{"NoAttributesIgnoredThenNext",
                  {send_attrs({}), send_attrs(kUnknown), send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{"ErrorResponseIgnored",
                  {{[](const turn::TransactionId& id) { return answer(id, kMapped198, 0x0111); }},
                   send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{"WrongTransactionIgnored",
                  {{[](const turn::TransactionId& id) {
                       turn::TransactionId other = id;
                       other[11] ^= 1;
                       return answer(other, kMapped198);
                   }},
                   send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{"StrangerIgnored",
                  {{[](const turn::TransactionId& id) { return answer(id, kMapped198); }, true},
                   send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{"ShortDatagramIgnored",
                  {{[](const turn::TransactionId& id) {
                       Bytes b = answer(id, {});
                       b.pop_back();
                       return b;
                   }},
                   send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{
            "LengthPastDatagramIgnored",
            {{[](const turn::TransactionId& id) { return answer(id, kMapped198, 0x0101, 16); }},
             send_attrs(kMapped203)},
            "203.0.113.7:3478"},
        ProbeCase{"ValuePastReceivedBytesSpoilsAll",
                  {send_attrs(cat({kMapped198, {0x00, 0x01, 0x00, 0x20, 0x00, 0x01, 0x0d, 0x96}})),
                   send_attrs(kMapped203)},
                  "203.0.113.7:3478"},
        ProbeCase{"HeaderPastLengthEndsTheWalk",
                  // N covers the first attribute only; the XOR one after it is never read.
                  {{[](const turn::TransactionId& id) {
                      return answer(id, cat({kMapped203, kXor192}), 0x0101, 12);
                  }}},
                  "203.0.113.7:3478"},
        ProbeCase{
            "MappedIpv6",
            {send_attrs({0x00, 0x01, 0x00, 0x14, 0x00, 0x02, 0x12, 0x34, 0x20, 0x01, 0x0d, 0xb8,
                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x42})},
            "2001:db8::42:4660"},
        ProbeCase{"SilenceAnswersStun", {}, "stun"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeRequest, IsABindingRequestWithAFreshVersion4Id) {
    Bytes first, second;
    for (Bytes* out : {&first, &second}) {
        ScriptedServer server({send_attrs(kMapped203)});
        ASSERT_TRUE(stun_mapped_address(free_port(), settings_of({server.address()})));
        *out = server.request();
    }
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8),
              (Bytes{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42}));
    EXPECT_EQ(first[14] & 0xF0, 0x40);
    EXPECT_EQ(first[16] & 0xC0, 0x80);
    EXPECT_NE(first, second);
}

TEST(ProbeServers, SilentFirstServerMovesToTheSecond) {
    ScriptedServer silent({});
    ScriptedServer good({send_attrs(kMapped203)});
    // The silent server costs its whole limit; the good one need only be scheduled within it.
    auto r = stun_mapped_address(
        free_port(), settings_of({"name.invalid:3478", silent.address(), good.address()}, 2s));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->address().to_string(), "203.0.113.7");
}

// A STUN server that, once asked, sends from its own address a datagram that is no usable
// answer every 20 ms, up to 500 of them (10 s), or until it is stopped.
class JunkServer {
public:
    JunkServer() : thread_([this] { run(); }) {}
    ~JunkServer() {
        stop_ = true;
        thread_.join();
    }
    std::string address() const { return socket_.address(); }
    bool exhausted() const { return exhausted_; }

private:
    void run() {
        Bytes buf(1500);
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        if (::recvfrom(socket_.fd(), buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       &len) < 20)
            return;
        turn::TransactionId id;
        std::memcpy(id.data(), buf.data() + 8, id.size());
        // An error response: the right source, cookie and transaction, never an address.
        const Bytes junk = answer(id, kMapped198, 0x0111);
        for (int i = 0; i < 500 && !stop_; ++i) {
            ::sendto(socket_.fd(), junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
            std::this_thread::sleep_for(20ms);
        }
        exhausted_ = !stop_;
    }

    LoopbackSocket socket_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> exhausted_{false};
    std::thread thread_;
};

TEST(ProbeServers, JunkFromTheServerCannotPushTheEndAway) {
    JunkServer junk;
    auto r = stun_mapped_address(free_port(), settings_of({junk.address()}, kNoAnswerExpected));
    EXPECT_EQ(r ? std::string("ok") : r.error(), "stun");
    // The probe gave up on its own deadline while the junk still came.
    EXPECT_FALSE(junk.exhausted());
}

TEST(ProbeServers, PortIsFreeAgainAfterwards) {
    std::uint16_t port = free_port();
    auto r = stun_mapped_address(port, settings_of({}));
    EXPECT_EQ(r ? std::string("ok") : r.error(), "stun");
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ::close(fd);
}

TEST(ProbeServers, PortInUseAnswersTheSystemError) {
    // 127.0.0.1 and the port are taken, so 0.0.0.0 and the port cannot be bound.
    LoopbackSocket taken;
    auto r = stun_mapped_address(taken.port(), settings_of({}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), sys_error_text(EADDRINUSE));
}

} // namespace
} // namespace vexil::relay
