/*
 * Drives the relay's start, stop, status and secret commands through a headless command table, and
 * checks the option reader and status JSON behind them. A command test first calls use(), which
 * installs a PeerRelay and registers the commands; a start then asks a STUN server on loopback for
 * its mapped address before the relay runs. Replies are turned into text, so a test compares a
 * whole JSON object or error at once. A second STUN source holds a probe open while other commands
 * run beside it.
 */
#include "relay/relay_commands.hpp"

#include "base/sys_error.hpp"
#include "boards/commands.hpp"
#include "relay/fake_stun_server.hpp"
#include "relay/peer_relay.hpp"
#include "support/command_harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/eventfd.h>

#include <future>

namespace vexil::relay {
namespace {

using namespace std::chrono_literals;
using testing::FakeStunServer;
using testing::free_udp_port;

// The prefix keeps an error apart from a JSON reply with similar text. A reply that is neither an
// error nor JSON becomes the fixed word "bytes", whatever it holds.
std::string text_of(const Reply& r) {
    if (auto* e = std::get_if<Error>(&r)) return "error: " + e->text;
    if (auto* j = std::get_if<Json>(&r)) return dump_json(*j);
    return "bytes";
}

struct OptionsCase {
    const char* name;
    const char* json;
    std::string expected; // "port/month/used" or the error text
};

class StartOptionsRead : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(StartOptionsRead, Reads) {
    // The parse result is dereferenced unchecked, so each row must be well-formed JSON; the errors
    // in the table come from the option reader, not the parser.
    auto r = read_start_options(*parse_json(GetParam().json));
    std::string got = r ? std::to_string(r->port) + "/" + std::to_string(r->month_bytes) + "/" +
                              std::to_string(r->used_bytes)
                        : r.error();
    EXPECT_EQ(got, GetParam().expected);
}

// The array form takes its values in the order port, month, used. The number rows sit at type
// boundaries: 65536 is one above the largest u16, and 18446744073709551615 is the largest u64. The
// last argument turns each row's name into a test name, so names must be unique and contain only
// characters valid in one.
INSTANTIATE_TEST_SUITE_P(
    Table, StartOptionsRead,
    ::testing::Values(
        OptionsCase{"Object", R"({"port":3478,"monthBytes":100,"usedBytes":7})", "3478/100/7"},
        OptionsCase{"ExtraKey", R"({"port":3478,"monthBytes":100,"usedBytes":7,"x":1})",
                    "3478/100/7"},
        OptionsCase{"Array", R"([3478,100,7])", "3478/100/7"},
        OptionsCase{"U64Max", R"([1,18446744073709551615,0])", "1/18446744073709551615/0"},
        OptionsCase{"MissingUsed", R"({"port":3478,"monthBytes":100})",
                    "missing field `usedBytes`"},
        OptionsCase{"Duplicate", R"({"port":3478,"port":3479,"monthBytes":1,"usedBytes":0})",
                    "duplicate field `port`"},
        OptionsCase{"PortTooLarge", R"([65536,1,0])",
                    "invalid value: integer `65536`, expected u16"},
        OptionsCase{"Negative", R"([3478,-1,0])", "invalid value: integer `-1`, expected u64"},
        OptionsCase{"Fraction", R"([3478,1.5,0])",
                    "invalid type: floating point `1.5`, expected u64"},
        OptionsCase{"ShortArray", R"([3478,1])",
                    "invalid length 2, expected struct StartOptions with 3 elements"},
        OptionsCase{"NotARecord", R"("x")",
                    "invalid type: string \"x\", expected struct StartOptions"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayStatusJson, KeepsItsMemberOrder) {
    EXPECT_EQ(dump_json(relay_status_json({true, "5.6.7.8", 3478, 10, 2})),
              R"({"running":true,"publicIp":"5.6.7.8","port":3478,"bytes":10,"allocations":2})");
    // A default status has no address, which is written as null, not left out or given as an empty
    // string.
    EXPECT_EQ(dump_json(relay_status_json({})),
              R"({"running":false,"publicIp":null,"port":0,"bytes":0,"allocations":0})");
}

// The commands on a headless application whose probe asks a STUN server on loopback.
class RelayCommands : public ::testing::Test {
protected:
    // Must run before any command is called, since it both stores the relay in the application
    // state and registers the handlers. An empty server list is enough for tests that never get as
    // far as a successful probe.
    void use(const std::vector<std::string>& servers) {
        RelaySettings settings;
        settings.probe = {servers, vexil::testing::patience()};
        h.app().state().manage(std::make_shared<PeerRelay>(std::move(settings)));
        register_relay_commands(h.table());
    }
    std::string start(std::uint16_t port, std::uint64_t month = 1000, std::uint64_t used = 0) {
        Json options = {{"port", port}, {"monthBytes", month}, {"usedBytes", used}};
        return text_of(h.call("peer_relay_start", {{"options", options}}));
    }
    std::string call(const char* name, Json args = Json::object()) {
        return text_of(h.call(name, std::move(args)));
    }
    // `ip` is pasted in as raw JSON, so a caller passes an address with its quotes included; the
    // default gives the bare null that a status reply has.
    static std::string running(std::uint16_t port, std::uint64_t bytes, const char* ip = "null") {
        return std::string(R"({"running":true,"publicIp":)") + ip + R"(,"port":)" +
               std::to_string(port) + R"(,"bytes":)" + std::to_string(bytes) +
               R"(,"allocations":0})";
    }

    vexil::testing::CommandHarness h;
    const std::string stopped =
        R"({"running":false,"publicIp":null,"port":0,"bytes":0,"allocations":0})";
};

TEST_F(RelayCommands, StartReportsTheMappedAddressAndStatusDoesNot) {
    FakeStunServer stun;
    use({stun.address()});
    std::uint16_t port = free_udp_port();
    EXPECT_EQ(start(port, 1000, 17), running(port, 17, "\"5.6.7.8\""));
    EXPECT_EQ(call("peer_relay_status"), running(port, 17));
    // Stop still reports the bytes of the relay it ended, here the 17 it was started with; the
    // status after it is back to zero.
    EXPECT_EQ(call("peer_relay_stop"),
              R"({"running":false,"publicIp":null,"port":0,"bytes":17,"allocations":0})");
    EXPECT_EQ(call("peer_relay_status"), stopped);
}

TEST_F(RelayCommands, SecondStartStopsTheFirstAndCountsItsOwnBytes) {
    FakeStunServer stun;
    use({stun.address()});
    std::uint16_t first = free_udp_port();
    EXPECT_EQ(start(first, 1000, 5), running(first, 5, "\"5.6.7.8\""));
    // The first relay's port is free again for the second start's probe.
    EXPECT_EQ(start(first, 1000, 9), running(first, 9, "\"5.6.7.8\""));
}

TEST_F(RelayCommands, LowPortStopsTheRunningRelayAndAnswersPort) {
    FakeStunServer stun;
    use({stun.address()});
    // Fifteen characters are exactly the length of the compared prefix, which leaves out the port
    // that differs between runs.
    ASSERT_EQ(start(free_udp_port()).substr(0, 15), R"({"running":true)");
    EXPECT_EQ(start(80), "error: port");
    // The refused start had already ended the earlier relay, so nothing is running now.
    EXPECT_EQ(call("peer_relay_status"), stopped);
}

TEST_F(RelayCommands, ChangedPortIsNotOpen) {
    // The address is the one successful starts report, so the second argument alone makes the
    // mapping unacceptable.
    FakeStunServer stun("5.6.7.8", 1);
    use({stun.address()});
    EXPECT_EQ(start(free_udp_port()), "error: notOpen");
    EXPECT_EQ(call("peer_relay_status"), stopped);
}

TEST_F(RelayCommands, SharedAddressSpaceIsNotOpen) {
    FakeStunServer stun("100.64.0.1");
    use({stun.address()});
    EXPECT_EQ(start(free_udp_port()), "error: notOpen");
}

TEST_F(RelayCommands, NoServerAnswersStun) {
    use({});
    EXPECT_EQ(start(free_udp_port()), "error: stun");
}

TEST_F(RelayCommands, TakenPortAnswersTheSystemError) {
    FakeStunServer stun;
    use({stun.address()});
    std::uint16_t port = free_udp_port();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Zero initialization leaves the address as INADDR_ANY, so this socket holds the port on all
    // IPv4 interfaces.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(start(port), "error: " + sys_error_text(EADDRINUSE));
    ::close(fd);
}

TEST_F(RelayCommands, StopWithoutRelayAnswersZeroBytes) {
    use({});
    EXPECT_EQ(call("peer_relay_stop"), stopped);
}

TEST_F(RelayCommands, SecretNeedsARunningRelayAndSixteenBytes) {
    FakeStunServer stun;
    use({stun.address()});
    // Fifteen bytes would be too short as well, but the check for a running relay comes first and
    // decides the answer.
    EXPECT_EQ(call("peer_relay_secret", {{"secret", "123456789012345"}}), "error: stopped");
    ASSERT_EQ(start(free_udp_port()).substr(0, 15), R"({"running":true)");
    EXPECT_EQ(call("peer_relay_secret", {{"secret", "123456789012345"}}),
              "error: secret too short");
    EXPECT_EQ(call("peer_relay_secret", {{"secret", "1234567890123456"}}), "null");
    // Eight two-byte characters are sixteen bytes.
    EXPECT_EQ(call("peer_relay_secret", {{"secret", "ЖЖЖЖЖЖЖЖ"}}), "null");
}

// The reader's message follows a prefix naming the argument and the command. The call fails while
// its arguments are read, so no server is needed.
TEST_F(RelayCommands, MissingUsedBytesIsRefusedByTheArgumentReader) {
    use({});
    Json options = {{"port", 3478}, {"monthBytes", 1}};
    EXPECT_EQ(
        text_of(h.call("peer_relay_start", {{"options", options}})),
        "error: invalid args `options` for command `peer_relay_start`: missing field `usedBytes`");
}

// A STUN source on 127.0.0.1 that answers the probe's request with junk (from the right address,
// the way a hostile source kept a probe busy), again and again, until it is released; then with a
// proper answer that maps the request's port to a public address.
class JunkStunSource {
public:
    JunkStunSource() : release_(::eventfd(0, EFD_CLOEXEC)), thread_([this] { run(); }) {}
    // The thread may be waiting without a timeout, so it is released before the join. The eventfd
    // is closed only after the join because the thread polls it until it ends.
    ~JunkStunSource() {
        release();
        thread_.join();
        ::close(release_);
    }
    std::string address() const { return socket_.address(); }
    // Ready once the probe's request has come and the junk has begun.
    std::future<void> busy() { return busy_.get_future(); }
    // run() never reads the eventfd, so one write leaves it readable for good and the destructor's
    // second call changes nothing.
    void release() {
        const std::uint64_t one = 1;
        (void)!::write(release_, &one, sizeof one);
    }

private:
    void run() {
        std::array<std::uint8_t, 1500> buf{};
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        ssize_t got = -1;
        pollfd wait[2] = {{socket_.fd(), POLLIN, 0}, {release_, POLLIN, 0}};
        // A STUN request without attributes is just its 20-byte header; datagrams of other sizes
        // are passed over. A release before such a request ends the thread with no answer sent.
        while (got != 20) {
            if (::poll(wait, 2, -1) <= 0 || (wait[1].revents & POLLIN)) return;
            got = ::recvfrom(socket_.fd(), buf.data(), buf.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
        }
        busy_.set_value();
        // These bytes have the length of a STUN header but lack its magic cookie, so the probe
        // cannot take them for an answer.
        const std::array<std::uint8_t, 20> junk{};
        // Junk every 20 ms: the pace of the source, not a wait of the test.
        pollfd released{release_, POLLIN, 0};
        // poll returns 0 on each timeout, which sends another datagram, and 1 once released, which
        // ends the loop.
        while (::poll(&released, 1, 20) == 0)
            ::sendto(socket_.fd(), junk.data(), junk.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        turn::TransactionId id;
        // The transaction id fills bytes 8 to 19 of the header, after the type, length and cookie.
        // The answer must repeat it to be matched to the request.
        std::memcpy(id.data(), buf.data() + 8, 12);
        // The header takes 20 bytes and an IPv4 address attribute 12, so the answer fits.
        std::array<std::uint8_t, 64> out{};
        turn::StunWriter w(out, turn::method::binding, turn::StunClass::success, id);
        w.add_address(turn::attr::xor_mapped_address,
                      turn::Endpoint(asio::ip::make_address("5.6.7.8"), ntohs(from.sin_port)));
        ::sendto(socket_.fd(), w.bytes().data(), w.size(), 0, reinterpret_cast<sockaddr*>(&from),
                 len);
    }

    testing::LoopbackSocket socket_;
    const int release_;
    // A promise gives out its future only once, so busy() can be called once per source.
    std::promise<void> busy_;
    // Declared last so that the socket, eventfd and promise exist before run() starts to use them.
    std::thread thread_;
};

// While a start's probe is kept busy, polls of the status wait for the relay without holding a
// thread of the blocking pool: board storage, which needs one, still answers. Each poll answers
// once the start is done.
TEST_F(RelayCommands, StatusPollsDuringABusyProbeLeaveTheBlockingPoolFree) {
    JunkStunSource stun;
    RelaySettings settings;
    // The long allowance lets the release, not a timeout, end the probe.
    settings.probe = {{stun.address()}, std::chrono::seconds(60)};
    h.app().state().manage(std::make_shared<PeerRelay>(std::move(settings)));
    register_relay_commands(h.table());
    register_board_commands(h.table());
    const std::uint16_t port = free_udp_port();

    auto started = std::async(std::launch::async, [&] { return start(port); });
    // Without this wait the polls could arrive before the probe began and show nothing about a
    // busy one.
    stun.busy().wait();
    // Twice the blocking pool's threads.
    std::vector<std::future<std::string>> polls;
    // Each poll gets a thread of its own, so the test side does not limit how many wait at once.
    for (unsigned i = 0; i < 2 * h.runtime().blocking_thread_count(); ++i)
        polls.push_back(std::async(std::launch::async, [&] { return call("peer_relay_status"); }));
    const Reply boards = h.call("board_storage_list");
    // A zero wait only looks at the state: the start must still be pending, or the storage answer
    // would prove nothing about a busy probe.
    EXPECT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the probe ended before board storage answered";
    EXPECT_TRUE(std::holds_alternative<Json>(boards)) << text_of(boards);
    stun.release();
    EXPECT_EQ(started.get(), running(port, 0, "\"5.6.7.8\""));
    for (auto& poll : polls) {
        const std::string status = poll.get();
        // A poll may be answered from before or after the new relay is in place, so both states
        // are accepted.
        EXPECT_TRUE(status == stopped || status == running(port, 0)) << status;
    }
    EXPECT_EQ(call("peer_relay_stop"),
              R"({"running":false,"publicIp":null,"port":0,"bytes":0,"allocations":0})");
}

} // namespace
} // namespace vexil::relay
