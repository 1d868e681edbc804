/*
 * Relays data between clients and peers and ends allocations when their time is up. from_client
 * sorts a datagram by its top two bits into ChannelData or STUN, and on_channel_data and
 * on_send_indication pass payloads out through the allocation's relayed socket. from_peer carries
 * the other direction, framing the payload in place before handing it to the transport. The paths
 * share the allocations_ map, keyed by client endpoint, from which remove takes entries.
 */
#include "relay/turn/turn_core.hpp"

#include "base/big_endian.hpp"
#include "relay/turn/stun_crypto.hpp"

#include <algorithm>
#include <cstring>

namespace turn {

using vexil::read_be16;
using vexil::write_be16;

TurnCore::TurnCore(const ServerOptions& options, const NonceIssuer& nonces,
                   TurnTransport& transport)
    : options_(options), nonces_(nonces), transport_(transport) {
    for (std::uint16_t a : options_.auth->password_algorithms()) {
        // Each entry is a 16-bit algorithm number followed by a zero parameter length.
        std::uint8_t entry[4] = {};
        write_be16(entry, 0, a);
        offered_algorithms_.insert(offered_algorithms_.end(), entry, entry + 4);
    }
    // A random starting point; from_peer counts up from it for each Data indication.
    secure_random(indication_id_);
}

TurnCore::~TurnCore() {
    close_all();
}

Allocation* TurnCore::find(const Endpoint& client) {
    auto it = allocations_.find(client);
    return it == allocations_.end() ? nullptr : it->second.get();
}

void TurnCore::from_client(const Datagram& d, Clock::time_point now) {
    if (d.size < 4) return;
    // ChannelData starts with the bits 01 and STUN with 00, so one byte tells them apart; other
    // values are dropped.
    std::uint8_t top = d.data[0] & 0xC0;
    if (top == 0x40) return on_channel_data(d, now);
    if (top != 0) return;
    auto m = StunMessage::parse({d.data, d.size});
    if (!m || !m->fingerprint_ok()) return;
    if (m->message_class() == StunClass::request) return on_request(*m, d.peer, now);
    if (m->message_class() == StunClass::indication && m->method() == method::send)
        on_send_indication(*m, d.peer, now);
}

void TurnCore::on_channel_data(const Datagram& d, Clock::time_point now) {
    Allocation* a = find(d.peer);
    if (!a) return;
    const std::span<const std::uint8_t> frame(d.data, d.size);
    // from_client has refused datagrams under 4 bytes, so these reads stay inside the frame and
    // d.size - 4 below cannot wrap.
    std::uint16_t number = read_be16(frame, 0);
    std::size_t length = read_be16(frame, 2);
    // Over UDP the datagram may carry padding after the data, never less than the data: a
    // longer length would send bytes of no datagram of the client's (RFC 8656 section 12).
    if (length > d.size - 4) return;
    const Allocation::Channel* c = a->channel_by_number(number, now);
    if (!c) return;
    std::error_code ec;
    a->socket->send_to(frame.subspan(4, length), c->peer, ec);
}

void TurnCore::on_send_indication(const StunMessage& m, const Endpoint& client,
                                  Clock::time_point now) {
    Allocation* a = find(client);
    if (!a) return;
    // One slot is enough, since a single unknown required attribute already drops the indication.
    std::uint16_t unknown[1];
    // DONT-FRAGMENT (0x001A) is understood: UDP datagrams leave with the system's own choice.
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
    if (!peer || peer->address().is_v4() != a->relayed.address().is_v4()) return;
    if (!a->permitted(peer->address(), now)) return;
    std::error_code ec;
    a->socket->send_to(m.value(*data), *peer, ec);
}

void TurnCore::from_peer(Allocation& a, Datagram& d, Clock::time_point now) {
    if (!a.permitted(d.peer.address(), now)) return;
    // Zero means no channel is bound to this peer. A channel costs 4 bytes of framing, against 36
    // for an IPv4 Data indication.
    if (std::uint16_t number = a.channel_by_peer(d.peer, now)) {
        const std::span<std::uint8_t> frame(d.data - 4, d.size + 4);
        write_be16(frame, 0, number);
        write_be16(frame, 2, static_cast<std::uint16_t>(d.size));
        transport_.to_client(frame, a.client);
        return;
    }
    // A Data indication written around the payload: header, XOR-PEER-ADDRESS and the DATA
    // attribute's header in front, its padding behind.
    std::size_t address_size = d.peer.address().is_v4() ? 8 : 20;
    std::size_t front = kHeaderSize + 4 + address_size + 4;
    std::size_t padding = (4 - d.size % 4) % 4;
    if (front - kHeaderSize + d.size + padding > 0xFFFF) return;
    // Adds one to the ID with byte 0 lowest, carrying on while a byte wraps to 0: FF 00 becomes 00
    // 01.
    for (std::size_t i = 0; i < 12 && ++indication_id_[i] == 0; ++i) {
    }
    const std::span<std::uint8_t> message(d.data - front, front + d.size + padding);
    // The writer sees just the front part and leaves its last 4 bytes for the DATA header, written
    // by hand because the payload is already in place.
    StunWriter w(message.first(front), method::data, StunClass::indication, indication_id_);
    w.add_address(attr::xor_peer_address, d.peer);
    std::memset(d.data + d.size, 0, padding);
    write_be16(message, front - 4, attr::data);
    write_be16(message, front - 2, static_cast<std::uint16_t>(d.size));
    // Replaces the writer's length, which lacks the DATA attribute: 5 bytes from an IPv4 peer give
    // 16 + 5 + 3 = 24.
    write_be16(message, 2, static_cast<std::uint16_t>(front - kHeaderSize + d.size + padding));
    transport_.to_client(message, a.client);
}

void TurnCore::sweep(Clock::time_point now) {
    std::vector<Endpoint> expired;
    for (auto& [client, a] : allocations_) {
        if (a->expires <= now)
            expired.push_back(client);
        else
            a->sweep(now);
    }
    // Removal waits until the loop above is done, as erasing there would invalidate its iterator.
    for (const Endpoint& client : expired)
        remove(client);
    // Starts afresh because expires_at can only move the time earlier.
    next_expiry_ = Clock::time_point::max();
    for (const auto& [client, a] : allocations_)
        next_expiry_ = std::min({next_expiry_, a->expires, a->next_expiry()});
}

void TurnCore::remove(const Endpoint& client) {
    auto it = allocations_.find(client);
    if (it == allocations_.end()) return;
    // The transport lets go while the allocation and its open socket still exist; the erase below
    // destroys the allocation.
    transport_.unwatch(*it->second);
    it->second->socket->close();
    // From close_all, client refers to the key inside this entry, so it must not be read after the
    // erase.
    allocations_.erase(it);
}

void TurnCore::close_all() {
    while (!allocations_.empty())
        remove(allocations_.begin()->first);
}

} // namespace turn
