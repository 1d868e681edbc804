// A TURN core in a rig of fakes, for the tests of its rules and its fuzz target: keys for two
// fixed users, an allocator of relayed sockets that record what they send, a transport that
// keeps what the core answers, and a clock the test moves. No sockets, no threads, no waiting:
// every effect of a datagram is there when the call returns. Single thread.
#pragma once

#include "relay/turn/turn_core.hpp"
#include "relay/turn/turn_test_client.hpp"

#include <array>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace turn::testing {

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

struct Sent {
    Bytes bytes;
    Endpoint to;
};

// A relayed socket that sends nothing but records it, and notes any datagram whose bytes are
// not a slice of the client datagram being handled: a relay sends its clients' bytes only.
class RecordingSocket : public RelayedSocket {
public:
    explicit RecordingSocket(const std::span<const std::uint8_t>* handling) : handling_(handling) {}
    int native_handle() const override { return -1; }
    std::size_t receive_from(ReceiveBatch&, std::error_code& ec) override {
        ec = std::make_error_code(std::errc::operation_would_block);
        return 0;
    }
    std::size_t send_to(std::span<const std::uint8_t> b, const Endpoint& peer,
                        std::error_code& ec) override {
        ec.clear();
        const std::span<const std::uint8_t>& d = *handling_;
        if (b.data() < d.data() || b.data() + b.size() > d.data() + d.size()) foreign = true;
        sent.push_back({Bytes(b.begin(), b.end()), peer});
        return b.size();
    }
    void close() override { closed = true; }

    std::vector<Sent> sent;
    bool closed = false;
    bool foreign = false;

private:
    const std::span<const std::uint8_t>* handling_;
};

// Relayed addresses 198.51.100.1 with ports from 50001, at most limit open at once.
class RecordingAllocator : public RelayAllocator {
public:
    explicit RecordingAllocator(const std::span<const std::uint8_t>* handling)
        : handling_(handling) {}
    bool validate() override { return true; }
    bool supports_family(bool ipv4) override { return ipv4; }
    Allocated allocate(bool, std::uint16_t) override {
        if (open() >= limit) return {nullptr, {}, 508, "relay is full"};
        sockets.push_back(std::make_shared<RecordingSocket>(handling_));
        auto port = static_cast<std::uint16_t>(50000 + sockets.size());
        return {sockets.back(), Endpoint(asio::ip::make_address("198.51.100.1"), port), 0, {}};
    }
    std::size_t open() const {
        std::size_t n = 0;
        for (const auto& s : sockets)
            n += !s->closed;
        return n;
    }

    std::vector<std::shared_ptr<RecordingSocket>> sockets;
    std::size_t limit = 100;

private:
    const std::span<const std::uint8_t>* handling_;
};

class RecordingTransport : public TurnTransport {
public:
    std::span<std::uint8_t> scratch() override { return buffer_; }
    void to_client(std::span<const std::uint8_t> bytes, const Endpoint& client) override {
        sent.push_back({Bytes(bytes.begin(), bytes.end()), client});
    }
    void watch(Allocation& a) override { watched.insert(a.id); }
    void unwatch(Allocation& a) override { watched.erase(a.id); }

    std::vector<Sent> sent;
    std::set<std::uint64_t> watched;

private:
    std::array<std::uint8_t, SendBatch::kScratch> buffer_{};
};

class CoreRig {
public:
    // Realm "test.realm", the fixed users and the recording allocator; options may change
    // anything else.
    explicit CoreRig(ServerOptions options = {})
        : options_(prepared(std::move(options), allocator)), core(options_, nonces_, transport) {}

    // A client's datagram, handled at once.
    void from_client(const Bytes& bytes, const Endpoint& from) {
        Bytes copy = bytes;
        handling_ = copy;
        core.from_client({copy.data(), copy.size(), from}, now);
        handling_ = {};
    }
    // A peer's datagram that a's relayed socket let through, with the room around it that the
    // receive batch gives.
    void from_peer(Allocation& a, std::span<const std::uint8_t> bytes, const Endpoint& from) {
        Bytes room(ReceiveBatch::kHeadroom + bytes.size() + ReceiveBatch::kTailroom, 0xEE);
        std::copy(bytes.begin(), bytes.end(), room.begin() + ReceiveBatch::kHeadroom);
        Datagram d{room.data() + ReceiveBatch::kHeadroom, bytes.size(), from};
        core.from_peer(a, d, now);
    }
    const ServerOptions& options() const { return options_; }

    const std::shared_ptr<RecordingAllocator> allocator =
        std::make_shared<RecordingAllocator>(&handling_);
    RecordingTransport transport;
    Clock::time_point now{std::chrono::hours(1)};

private:
    static ServerOptions prepared(ServerOptions o, std::shared_ptr<RecordingAllocator> a) {
        o.realm = "test.realm";
        o.auth = std::make_shared<FixedAuth>();
        o.allocator = std::move(a);
        return o;
    }

    std::span<const std::uint8_t> handling_;
    const ServerOptions options_;
    const NonceIssuer nonces_{options_.nonce_lifetime};

public:
    TurnCore core;
};

// A client of a rig's core at one address: each request is handled before transact returns,
// and its answer is the one the core sent to that address with the same transaction ID.
class CoreClient : public TurnClientBase {
public:
    CoreClient(CoreRig& rig, Endpoint address, std::string user = "alice",
               std::string password = "wonderland")
        : TurnClientBase(std::move(user), std::move(password)), rig_(rig), address_(address) {}

    Answer transact(const Bytes& req) override {
        std::size_t before = rig_.transport.sent.size();
        rig_.from_client(req, address_);
        for (std::size_t i = before; i < rig_.transport.sent.size(); ++i) {
            const Sent& s = rig_.transport.sent[i];
            if (s.to != address_ || s.bytes.size() < 20 ||
                !std::equal(req.begin() + 8, req.begin() + 20, s.bytes.begin() + 8))
                continue;
            Answer a{s.bytes, std::nullopt};
            a.message = StunMessage::parse(a.bytes);
            return a;
        }
        return {};
    }
    void send(const Bytes& bytes) { rig_.from_client(bytes, address_); }
    Allocation* allocation() { return rig_.core.find(address_); }
    const Endpoint& address() const { return address_; }

private:
    CoreRig& rig_;
    Endpoint address_;
};

} // namespace turn::testing
