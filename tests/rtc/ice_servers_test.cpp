// The ICE servers a connection uses are the ones its configuration names last: the whole set is
// replaced, TURN servers included, which webrtcbin on its own can only add to.
#include "rtc/bridge_driver.hpp"
#include "rtc/bridge_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vexil::testing {
namespace {

// A UDP port on the test's network that only counts what reaches it: a TURN client's first
// Allocate request is enough to show that the server is in use.
class CountingServer {
public:
    CountingServer() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "10.213.0.1", &a.sin_addr);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~CountingServer() { close(fd_); }

    unsigned port() const { return port_; }
    std::string url() const {
        return "turn:10.213.0.1:" + std::to_string(port_) + "?transport=udp";
    }

    std::size_t received() {
        char buffer[2048];
        while (recv(fd_, buffer, sizeof buffer, 0) >= 0)
            ++count_;
        return count_;
    }

private:
    int fd_ = -1;
    unsigned port_ = 0;
    std::size_t count_ = 0;
};

Json turn_config(std::initializer_list<const CountingServer*> servers) {
    Json list = Json::array();
    for (const CountingServer* s : servers)
        list.push_back({{"urls", {s->url()}}, {"username", "user"}, {"credential", "secret"}});
    return {{"iceServers", list}};
}

TEST(IceServers, SetConfigurationReplacesEveryTurnServer) {
    CountingServer first, second, replacement;
    BridgeDriver bridge;
    Peer a{bridge, bridge.create(1, turn_config({&first, &second})), 1};
    a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    a.ok("rtc_set_configuration", {{"config", turn_config({&replacement})}});
    // An empty list keeps the servers: the replacement stays the only one.
    a.ok("rtc_set_configuration", {{"config", Json::object()}});

    Json offer = a.ok("rtc_create_offer", {{"iceRestart", false}});
    a.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    EXPECT_TRUE(eventually([&] { return replacement.received() > 0; }));
    EXPECT_EQ(first.received(), 0u);
    EXPECT_EQ(second.received(), 0u);
    a.ok("rtc_close", Json::object());
}

TEST(IceServers, TheServersOfTheCreationAreUsedUntilReplaced) {
    CountingServer first, second;
    BridgeDriver bridge;
    Peer a{bridge, bridge.create(1, turn_config({&first, &second})), 1};
    a.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    Json offer = a.ok("rtc_create_offer", {{"iceRestart", false}});
    a.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    EXPECT_TRUE(eventually([&] { return first.received() > 0 && second.received() > 0; }))
        << first.received() << " and " << second.received() << " requests";
    a.ok("rtc_close", Json::object());
}

// The bridge gathers no TCP host candidates; a TURN server reached over TCP is still used, its
// relayed candidates being UDP ones.
TEST(IceServers, ATurnServerOverTcpIsReached) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "10.213.0.1", &a.sin_addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string url =
        "turn:10.213.0.1:" + std::to_string(ntohs(a.sin_port)) + "?transport=tcp";
    BridgeDriver bridge;
    Json server = {{"urls", {url}}, {"username", "user"}, {"credential", "secret"}};
    Peer p{bridge, bridge.create(1, {{"iceServers", Json::array({server})}}), 1};
    p.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    Json offer = p.ok("rtc_create_offer", {{"iceRestart", false}});
    p.ok("rtc_set_description", {{"remote", false}, {"description", offer}});
    pollfd incoming{fd, POLLIN, 0};
    EXPECT_EQ(poll(&incoming, 1, static_cast<int>(patience().count())), 1) << "no connection came";
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(client, 0);
    if (client >= 0) close(client);
    p.ok("rtc_close", Json::object());
    close(fd);
}

// A TURN server given by a host name is used at the address the name resolves to, and known by
// its URL: coturn on the test's network, named in the hosts file of the bridge's process, relays
// a call whose side in that process may only use relayed candidates. (libnice binds its sockets to
// their interface, so a TURN server on loopback, "turn:localhost", is out of its reach whatever the
// name.)
TEST(IceServers, ATurnServerGivenByItsHostNameRelaysTheCall) {
    // A port that was free a moment ago.
    const std::string port = std::to_string(CountingServer().port());
    TempDir state;
    // It never reads its input: it is killed as soon as the test ends.
    ChildProcess coturn({"turnserver",  "-n",
                         "--no-cli",    "--listening-ip",
                         "10.213.0.1",  "--relay-ip",
                         "10.213.0.1",  "--listening-port",
                         port,          "--lt-cred-mech",
                         "--user",      "user:secret",
                         "--realm",     "vexil.test",
                         "--no-tls",    "--no-dtls",
                         "--pidfile",   (state / "turn.pid").string(),
                         "--userdb",    (state / "turndb").string(),
                         "--log-file",  "stdout",
                         "--simple-log"},
                        {.capture_errors = true, .grace = std::chrono::milliseconds(0)});
    bool ready = false;
    const auto until = patience_deadline();
    while (auto line = coturn.read_line(until))
        if ((ready = line->find("Total General servers") != std::string::npos)) break;
    ASSERT_TRUE(ready) << "coturn did not start";

    BridgeProcess named("127.0.0.1 localhost\n10.213.0.1 turn.vexil.test\n");
    BridgeDriver plain;
    Json server = {{"urls", {"turn:turn.vexil.test:" + port + "?transport=udp"}},
                   {"username", "user"},
                   {"credential", "secret"}};
    Json relay_only = {{"iceServers", Json::array({server})}, {"iceTransportPolicy", "relay"}};
    Peer relayed{named, named.create(1, relay_only), 1};
    Peer direct{plain, plain.create(2), 2};
    relayed.ok("rtc_create_data_channel", {{"label", "x"}, {"ordered", true}});
    negotiate(relayed, direct);
    ASSERT_TRUE(connect(relayed, direct)) << dump_json(relayed.bridge.events(relayed.events));
    std::size_t candidates = 0;
    for (const Json& e : relayed.bridge.events(relayed.events))
        if (e.value("kind", "") == "icecandidate" && !e["candidate"].is_null()) {
            const std::string c = e["candidate"]["candidate"];
            EXPECT_NE(c.find(" 10.213.0.1 "), std::string::npos) << c;
            EXPECT_NE(c.find(" typ relay "), std::string::npos) << c;
            ++candidates;
        }
    EXPECT_GT(candidates, 0u);
    EXPECT_TRUE(direct.wait_event(kind_is("datachannel")));
    // The statistics name the server of each relayed candidate by the URL the page gave.
    std::size_t named_by_url = 0;
    const Json stats = relayed.ok("rtc_get_stats", Json::object());
    for (const auto& [id, record] : stats.items())
        if (record["type"] == "local-candidate") {
            EXPECT_EQ(record["url"], server["urls"][0]) << record;
            EXPECT_EQ(record["relayProtocol"], "udp") << record;
            ++named_by_url;
        }
    EXPECT_GT(named_by_url, 0u);
}

} // namespace
} // namespace vexil::testing
