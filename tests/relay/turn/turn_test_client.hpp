// TURN clients for tests: the long-term credential dance and helpers to build requests and read
// answers, over a blocking UDP socket on loopback (or in a test's namespace) or whatever else
// carries them. Single thread.
#pragma once

#include "relay/turn/stun_crypto.hpp"
#include "relay/turn/stun_message.hpp"
#include "relay/turn/turn_hooks.hpp"
#include "support/eventually.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace turn::testing {

using Bytes = std::vector<std::uint8_t>;

// A received message and its bytes, which the view borrows.
struct Answer {
    Bytes bytes;
    std::optional<StunMessage> message;
    int error_code() const {
        const AttributeRef* e = message ? message->find(attr::error_code) : nullptr;
        if (!e || e->length < 4) return 0;
        auto v = message->value(*e);
        return v[2] * 100 + v[3];
    }
    std::string text(std::uint16_t type) const {
        const AttributeRef* a = message->find(type);
        return a ? std::string(message->text(*a)) : std::string();
    }
    std::optional<Endpoint> address(std::uint16_t type) const {
        const AttributeRef* a = message->find(type);
        if (!a) return std::nullopt;
        return decode_address(message->value(*a), message->transaction_id(), true);
    }
};

class UdpPeer {
public:
    // Binds ip with a port the system chooses, on fd when one is given (a socket made in
    // another network namespace) or on a new socket.
    explicit UdpPeer(const asio::ip::address& ip = asio::ip::make_address("127.0.0.1"),
                     int fd = -1) {
        Endpoint local(ip, 0);
        fd_ = fd >= 0 ? fd : ::socket(local.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::bind(fd_, static_cast<const sockaddr*>(local.data()),
               static_cast<socklen_t>(local.size()));
        socklen_t len = static_cast<socklen_t>(local_.capacity());
        ::getsockname(fd_, static_cast<sockaddr*>(local_.data()), &len);
        local_.resize(len);
    }
    ~UdpPeer() { ::close(fd_); }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    const Endpoint& local() const { return local_; }
    int fd() const { return fd_; }
    void send(std::span<const std::uint8_t> bytes, const Endpoint& to) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, static_cast<const sockaddr*>(to.data()),
                 static_cast<socklen_t>(to.size()));
    }
    // One datagram within the wait (by default the test's patience), or nothing.
    std::optional<Bytes> receive(std::chrono::milliseconds wait = ::vexil::testing::patience(),
                                 Endpoint* from = nullptr) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
        Bytes buf(70000);
        Endpoint sender;
        socklen_t len = static_cast<socklen_t>(sender.capacity());
        ssize_t n =
            ::recvfrom(fd_, buf.data(), buf.size(), 0, static_cast<sockaddr*>(sender.data()), &len);
        if (n < 0) return std::nullopt;
        sender.resize(len);
        if (from) *from = sender;
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

private:
    int fd_;
    Endpoint local_;
};

inline TransactionId fresh_id() {
    TransactionId id;
    secure_random(id);
    return id;
}

// The requests of one TURN client with long-term credentials: its challenge state and the
// usual requests, over whatever carries them (transact).
class TurnClientBase {
public:
    TurnClientBase(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}
    virtual ~TurnClientBase() = default;

    using Fill = std::function<void(StunWriter&)>;

    // Sends a request and gives the answer with the same transaction ID, or none.
    virtual Answer transact(const Bytes& req) = 0;

    // Builds a request; signed with the current challenge when there is one.
    Bytes request(std::uint16_t method, const Fill& fill, TransactionId id = fresh_id(),
                  bool sha256 = false) {
        Bytes buf(1500);
        StunWriter w(buf, method, StunClass::request, id);
        if (fill) fill(w);
        if (!realm_.empty()) {
            w.add_text(attr::username, user_);
            w.add_text(attr::realm, realm_);
            w.add_text(attr::nonce, nonce_);
            std::string text = user_ + ":" + realm_ + ":" + password_;
            if (sha256) {
                w.add(attr::password_algorithms, algorithms_);
                std::uint8_t chosen[4] = {0, 2, 0, 0};
                w.add(attr::password_algorithm, chosen);
                w.sign_sha256(sha256_digest(text));
            } else {
                w.sign_sha1(md5(text));
            }
        }
        buf.resize(w.size());
        return buf;
    }

    // Sends a request; on 401 or 438 takes the challenge and sends it again, signed.
    Answer call(std::uint16_t method, const Fill& fill, bool sha256 = false) {
        Answer a = transact(request(method, fill, fresh_id(), sha256));
        if (a.error_code() == 401 || a.error_code() == 438) {
            learn(a);
            a = transact(request(method, fill, fresh_id(), sha256));
        }
        return a;
    }

    void learn(const Answer& challenge) {
        realm_ = challenge.text(attr::realm);
        nonce_ = challenge.text(attr::nonce);
        const AttributeRef* list = challenge.message->find(attr::password_algorithms);
        if (list) {
            auto v = challenge.message->value(*list);
            algorithms_.assign(v.begin(), v.end());
        }
    }
    const std::string& nonce() const { return nonce_; }

    Answer allocate(bool sha256 = false) {
        return call(
            method::allocate,
            [](StunWriter& w) { w.add_u32(attr::requested_transport, 17u << 24); }, sha256);
    }
    Answer permit(const Endpoint& peer) {
        return permit_all([&](StunWriter& w) { w.add_address(attr::xor_peer_address, peer); });
    }
    // A CreatePermission request whose peers add_peers writes.
    Answer permit_all(const Fill& add_peers) { return call(method::create_permission, add_peers); }
    Answer bind_channel(std::uint16_t number, const Endpoint& peer) {
        return call(method::channel_bind, [&](StunWriter& w) {
            w.add_u32(attr::channel_number, std::uint32_t(number) << 16);
            w.add_address(attr::xor_peer_address, peer);
        });
    }
    Answer refresh(std::uint32_t lifetime) {
        return call(method::refresh, [&](StunWriter& w) { w.add_u32(attr::lifetime, lifetime); });
    }

    void set_user(std::string user, std::string password) {
        user_ = std::move(user);
        password_ = std::move(password);
    }

    // A Send indication and a ChannelData message as they go on the wire.
    static Bytes send_indication_bytes(const Endpoint& peer, std::span<const std::uint8_t> data) {
        Bytes buf(data.size() + 64);
        StunWriter w(buf, method::send, StunClass::indication, fresh_id());
        w.add_address(attr::xor_peer_address, peer);
        w.add(attr::data, data);
        buf.resize(w.size());
        return buf;
    }
    static Bytes channel_bytes(std::uint16_t number, std::span<const std::uint8_t> data) {
        Bytes buf{static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
                  static_cast<std::uint8_t>(data.size() >> 8),
                  static_cast<std::uint8_t>(data.size())};
        buf.insert(buf.end(), data.begin(), data.end());
        return buf;
    }

private:
    static Key sha256_digest(const std::string& text) {
        auto d = sha256(text);
        return Key(d.begin(), d.end());
    }
    static Key md5(const std::string& text) {
        auto d = turn::md5(text);
        return Key(d.begin(), d.end());
    }

    std::string user_;
    std::string password_;
    std::string realm_;
    std::string nonce_;
    Bytes algorithms_;
};

// A client on a UDP socket of its own.
class TurnTestClient : public TurnClientBase {
public:
    TurnTestClient(Endpoint server, std::string user, std::string password,
                   const asio::ip::address& ip = asio::ip::make_address("127.0.0.1"), int fd = -1)
        : TurnClientBase(std::move(user), std::move(password)), server_(server), socket_(ip, fd) {}

    Answer transact(const Bytes& req) override {
        socket_.send(req, server_);
        for (int i = 0; i < 20; ++i) {
            auto got = socket_.receive();
            if (!got) break;
            Answer a{std::move(*got), std::nullopt};
            a.message = StunMessage::parse(a.bytes);
            if (a.message && std::equal(req.begin() + 8, req.begin() + 20, a.bytes.begin() + 8))
                return a;
        }
        return {};
    }

    void send_indication(const Endpoint& peer, std::span<const std::uint8_t> data) {
        socket_.send(send_indication_bytes(peer, data), server_);
    }
    void send_channel(std::uint16_t number, std::span<const std::uint8_t> data) {
        socket_.send(channel_bytes(number, data), server_);
    }

    UdpPeer& socket() { return socket_; }

private:
    Endpoint server_;
    UdpPeer socket_;
};

} // namespace turn::testing
