// Loopback sockets for the relay's tests, and a STUN server on 127.0.0.1 for its command tests: it
// answers every Binding request with an XOR-MAPPED-ADDRESS it is told to report (by default a
// made-up public address and the request's own source port), until it is destroyed. No traffic
// leaves loopback.
#pragma once

#include "relay/turn/stun_message.hpp"
#include "support/eventually.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace vexil::relay::testing {

// A UDP socket on 127.0.0.1 with a port the system chose; receives wait at most the test's
// patience.
class LoopbackSocket {
public:
    LoopbackSocket() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        const auto patience =
            std::chrono::duration_cast<std::chrono::seconds>(vexil::testing::patience());
        timeval t{static_cast<time_t>(patience.count()), 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int fd() const { return fd_; }
    std::uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    std::uint16_t port_;
};

class FakeStunServer {
public:
    // The port reported is the request's source port plus port_shift.
    explicit FakeStunServer(std::string mapped_ip = "5.6.7.8", int port_shift = 0)
        : mapped_(asio::ip::make_address(mapped_ip)), shift_(port_shift),
          thread_([this] { run(); }) {}
    ~FakeStunServer() {
        stop_ = true;
        thread_.join();
    }
    std::string address() const { return socket_.address(); }

private:
    void run() {
        std::array<std::uint8_t, 1500> buf;
        while (!stop_) {
            pollfd p{socket_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            ssize_t got = ::recvfrom(socket_.fd(), buf.data(), buf.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &len);
            if (got != 20) continue;
            turn::TransactionId id;
            std::memcpy(id.data(), buf.data() + 8, 12);
            std::array<std::uint8_t, 64> out;
            turn::StunWriter w(out, turn::method::binding, turn::StunClass::success, id);
            auto port = static_cast<std::uint16_t>(ntohs(from.sin_port) + shift_);
            w.add_address(turn::attr::xor_mapped_address, turn::Endpoint(mapped_, port));
            ::sendto(socket_.fd(), w.bytes().data(), w.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }

    asio::ip::address mapped_;
    int shift_;
    LoopbackSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A port that was free a moment ago on 0.0.0.0.
inline std::uint16_t free_udp_port() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace vexil::relay::testing
