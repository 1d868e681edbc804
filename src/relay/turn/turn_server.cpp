#include "relay/turn/turn_server.hpp"

#include "base/big_endian.hpp"
#include "relay/turn/stun_crypto.hpp"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include <cstdio>
#include <cstring>

namespace turn {

using vexil::read_be16;
using vexil::write_be16;

namespace {

// How many batches one readiness may take before others get their turn.
constexpr int kBatchesPerTurn = 8;

std::size_t characters(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void report(const char* where, const std::exception& e) {
    std::fprintf(stderr, "turn server %s: %s\n", where, e.what());
}

} // namespace

ServerStart TurnServer::start(const asio::any_io_executor& executor, asio::ip::udp::socket listener,
                              ServerOptions options) {
    if (options.realm.empty() || characters(options.realm) >= 128)
        return {nullptr, "realm must be 1 to 127 characters"};
    if (!options.auth || !options.allocator || !options.allocator->validate())
        return {nullptr, "invalid relay allocator"};
    std::error_code ec;
    listener.non_blocking(true, ec);
    if (ec) return {nullptr, ec.message()};
    std::shared_ptr<TurnServer> server(
        new TurnServer(asio::make_strand(executor), std::move(listener), std::move(options)));
    asio::post(server->strand_, [server] {
        try {
            server->wait_listener();
            server->schedule_sweep();
        } catch (const std::exception& e) {
            report("start", e);
        }
    });
    return {server, {}};
}

TurnServer::TurnServer(Strand strand, asio::ip::udp::socket listener, ServerOptions options)
    : strand_(std::move(strand)), listener_(std::move(listener)), options_(std::move(options)),
      nonces_(options_.nonce_lifetime), sweep_timer_(strand_),
      to_clients_(listener_.native_handle()) {
    for (std::uint16_t a : options_.auth->password_algorithms()) {
        std::uint8_t entry[4] = {};
        write_be16(entry, 0, a);
        offered_algorithms_.insert(offered_algorithms_.end(), entry, entry + 4);
    }
    secure_random(indication_id_);
}

void TurnServer::close(std::function<void()> done) {
    asio::post(strand_, [self = shared_from_this(), done = std::move(done)] {
        try {
            if (!self->closed_) {
                self->closed_ = true;
                std::error_code ignored;
                self->sweep_timer_.cancel();
                self->listener_.close(ignored);
                for (auto& [client, a] : self->allocations_) {
                    a->closed = true;
                    a->socket->close();
                }
                self->allocations_.clear();
            }
        } catch (const std::exception& e) {
            report("close", e);
        }
        // The caller waits for this whatever happened above.
        done();
    });
}

void TurnServer::wait_listener() {
    listener_.async_wait(
        asio::ip::udp::socket::wait_read,
        asio::bind_executor(strand_, [self = shared_from_this()](const std::error_code& ec) {
            self->on_listener_readable(ec);
        }));
}

void TurnServer::on_listener_readable(const std::error_code& ec) {
    if (ec || closed_) return;
    try {
        for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
            std::error_code rec;
            std::size_t n = from_clients_.receive(listener_.native_handle(), rec);
            for (std::size_t i = 0; i < n; ++i)
                on_client_datagram(from_clients_[i]);
            to_clients_.flush();
            if (n < ReceiveBatch::kSlots) break;
        }
    } catch (const std::exception& e) {
        report("listener", e);
    }
    if (!closed_) wait_listener();
}

void TurnServer::on_client_datagram(Datagram& d) {
    if (d.size < 4) return;
    std::uint8_t top = d.data[0] & 0xC0;
    if (top == 0x40) return on_channel_data(d);
    if (top != 0) return;
    auto m = StunMessage::parse({d.data, d.size});
    if (!m || !m->fingerprint_ok()) return;
    if (m->message_class() == StunClass::request) return on_request(*m, d.peer);
    if (m->message_class() == StunClass::indication && m->method() == method::send)
        on_send_indication(*m, d.peer);
}

void TurnServer::on_channel_data(const Datagram& d) {
    auto it = allocations_.find(d.peer);
    if (it == allocations_.end()) return;
    const std::span<const std::uint8_t> frame(d.data, d.size);
    std::uint16_t number = read_be16(frame, 0);
    std::size_t length = read_be16(frame, 2);
    // Over UDP the datagram may carry padding after the data, never less than the data.
    if (number > 0x4FFF || length > d.size - 4) return;
    const Allocation::Channel* c = it->second->channel_by_number(number, Clock::now());
    if (!c) return;
    std::error_code ec;
    it->second->socket->send_to({d.data + 4, length}, c->peer, ec);
}

void TurnServer::on_send_indication(const StunMessage& m, const Endpoint& client) {
    auto it = allocations_.find(client);
    if (it == allocations_.end()) return;
    std::uint16_t unknown[1];
    if (m.unknown_required(
            [](std::uint16_t t) {
                return t == attr::xor_peer_address || t == attr::data || t == 0x001A;
            },
            unknown) != 0)
        return;
    const AttributeRef* peer_attr = m.find(attr::xor_peer_address);
    const AttributeRef* data = m.find(attr::data);
    if (!peer_attr || !data) return;
    auto peer = decode_address(m.value(*peer_attr), m.transaction_id(), true);
    Allocation& a = *it->second;
    if (!peer || peer->address().is_v4() != a.relayed.address().is_v4()) return;
    if (!a.permitted(peer->address(), Clock::now())) return;
    std::error_code ec;
    a.socket->send_to(m.value(*data), *peer, ec);
}

void TurnServer::wait_peer(const std::shared_ptr<Allocation>& a) {
    std::weak_ptr<Allocation> weak = a;
    a->socket->async_wait_readable([self = shared_from_this(), weak](const std::error_code& ec) {
        if (auto a = weak.lock()) self->on_peer_readable(a, ec);
    });
}

void TurnServer::on_peer_readable(const std::shared_ptr<Allocation>& a, const std::error_code& ec) {
    if (ec || closed_ || a->closed) return;
    try {
        Clock::time_point now = Clock::now();
        for (int turn = 0; turn < kBatchesPerTurn; ++turn) {
            std::error_code rec;
            std::size_t n = a->socket->receive_from(from_peers_, rec);
            for (std::size_t i = 0; i < n; ++i)
                forward_to_client(*a, from_peers_[i], now);
            to_clients_.flush();
            if (rec) break;
            if (a->closed) return;
        }
    } catch (const std::exception& e) {
        report("relayed socket", e);
    }
    if (!closed_ && !a->closed) wait_peer(a);
}

void TurnServer::forward_to_client(Allocation& a, Datagram& d, Clock::time_point now) {
    if (!a.permitted(d.peer.address(), now)) return;
    if (const Allocation::Channel* c = a.channel_by_peer(d.peer, now)) {
        const std::span<std::uint8_t> frame(d.data - 4, d.size + 4);
        write_be16(frame, 0, c->number);
        write_be16(frame, 2, static_cast<std::uint16_t>(d.size));
        to_clients_.add(frame, a.client);
        return;
    }
    // A Data indication written in front of the payload: header, XOR-PEER-ADDRESS, DATA.
    std::size_t address_size = d.peer.address().is_v4() ? 8 : 20;
    std::size_t front = kHeaderSize + 4 + address_size + 4;
    std::size_t padding = (4 - d.size % 4) % 4;
    if (front - kHeaderSize + d.size + padding > 0xFFFF) return;
    for (std::size_t i = 0; i < 12 && ++indication_id_[i] == 0; ++i) {
    }
    const std::span<std::uint8_t> message(d.data - front, front + d.size + padding);
    StunWriter w(message.first(front), method::data, StunClass::indication, indication_id_);
    w.add_address(attr::xor_peer_address, d.peer);
    std::memset(d.data + d.size, 0, padding);
    write_be16(message, front - 4, attr::data);
    write_be16(message, front - 2, static_cast<std::uint16_t>(d.size));
    write_be16(message, 2, static_cast<std::uint16_t>(front - kHeaderSize + d.size + padding));
    to_clients_.add(message, a.client);
}

void TurnServer::schedule_sweep() {
    sweep_timer_.expires_after(options_.sweep_interval);
    sweep_timer_.async_wait(
        [self = shared_from_this()](const std::error_code& ec) { self->on_sweep(ec); });
}

void TurnServer::on_sweep(const std::error_code& ec) {
    if (ec || closed_) return;
    try {
        Clock::time_point now = Clock::now();
        std::vector<std::shared_ptr<Allocation>> expired;
        for (auto& [client, a] : allocations_) {
            if (a->expires <= now)
                expired.push_back(a);
            else
                a->sweep(now);
        }
        for (auto& a : expired)
            remove(a);
    } catch (const std::exception& e) {
        report("sweep", e);
    }
    schedule_sweep();
}

void TurnServer::remove(const std::shared_ptr<Allocation>& a) {
    a->closed = true;
    a->socket->close();
    allocations_.erase(a->client);
}

} // namespace turn
