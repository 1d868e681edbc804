// How an exchange with the desk host meets its connection: one refused outright, and one that
// the host's listening socket takes only a while after connect() has returned.
#include "base/sys_error.hpp"
#include "base/unique_fd.hpp"
#include "desk_host_fixture.hpp"
#include "deskhost/host_proxy_exchange.hpp"

#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

namespace vexil::deskhost {
namespace {

// The beta build's port: the stand-in host of these tests never listens on it.
constexpr std::uint16_t kPort = 17825;

sockaddr_in loopback_port(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Whether this namespace has a connection to the port still waiting for the listener's answer
// to its first packet (state 02 of /proc/net/tcp, ports in hex).
bool connection_waits_for(std::uint16_t port) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    char remote_port[8];
    std::snprintf(remote_port, sizeof remote_port, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (remote.ends_with(remote_port) && state == "02") return true;
    }
    return false;
}

// Whether the socket has a connection to accept or bytes to read within the tests' patience.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(testing::patience().count())) == 1;
}

class HostConnectionTest : public DeskHostFixture {
protected:
    std::future<std::optional<Result<HostAnswer>>> exchange_at(std::string_view origin) {
        auto checked = check_desktop_request(DesktopRequest{
            "/api/join", "POST", {{"content-type", "application/json"}}, text_base64("{}"), 35000});
        EXPECT_TRUE(checked) << checked.error();
        return asio::co_spawn(harness_.runtime().executor(), exchanged(origin, std::move(*checked)),
                              asio::use_future);
    }

    static Task<std::optional<Result<HostAnswer>>> exchanged(std::string_view origin,
                                                             ProxyRequest r) {
        co_return co_await send_to_desk_host(origin, "token", std::move(r));
    }
};

TEST_F(HostConnectionTest, RefusedConnectionFailsWithTheSystemsText) {
    auto answer = exchange_at(kBetaOrigin);
    ASSERT_EQ(answer.wait_for(testing::patience()), std::future_status::ready);
    const auto result = *answer.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Desktop room request failed: Connection refused (os error 111)");
}

// A listener whose queue is full drops the exchange's first packet, so the connection is made
// only when the packet is sent again, after connect() has long returned; the exchange waits for
// it and then goes on as usual.
TEST_F(HostConnectionTest, ConnectionMadeLaterCarriesTheExchange) {
    const UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener) << last_sys_error_text();
    const sockaddr_in addr = loopback_port(kPort);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    // The one place in the listener's queue, taken.
    const UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(filler) << last_sys_error_text();
    ASSERT_EQ(::connect(filler.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);

    auto answer = exchange_at(kBetaOrigin);
    const auto answered = [&] {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    ASSERT_TRUE(testing::eventually([&] { return connection_waits_for(kPort) || answered(); }));
    ASSERT_FALSE(answered()) << "the exchange ended before its connection was made: "
                             << answer.get()->error();
    ::close(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));

    ASSERT_TRUE(readable(listener.get())) << "the exchange's connection never came";
    const UniqueFd host(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(host) << last_sys_error_text();
    std::string request;
    char buffer[4096];
    while (!request.ends_with("\r\n\r\n{}")) {
        ASSERT_TRUE(readable(host.get())) << "the request stopped short: " << request;
        const ssize_t n = ::read(host.get(), buffer, sizeof buffer);
        ASSERT_GT(n, 0) << "the request ended early: " << request;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_TRUE(request.starts_with("POST /api/join HTTP/1.1\r\n")) << request;
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    ASSERT_EQ(::write(host.get(), reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));

    ASSERT_EQ(answer.wait_for(testing::patience()), std::future_status::ready);
    const auto result = *answer.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body_base64, "aGk=");
}

} // namespace
} // namespace vexil::deskhost
