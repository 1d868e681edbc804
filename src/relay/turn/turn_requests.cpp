// The TURN server's requests: Binding, and with long-term credentials Allocate, Refresh,
// CreatePermission and ChannelBind (RFC 8656 sections 7-11, RFC 8489 section 9.2).
#include "relay/turn/turn_core.hpp"

#include "base/big_endian.hpp"

#include <algorithm>

namespace turn {

using vexil::read_be16;
using vexil::read_be32;
using vexil::write_be16;

namespace {

constexpr std::uint16_t kPriority = 0x0024;
constexpr std::uint16_t kUseCandidate = 0x0025;
// Understood, but the relayed port is the one the system gives: the allocator takes no wish.
constexpr std::uint16_t kEvenPort = 0x0018;

// The comprehension-required attributes each request may carry; anything else in the
// comprehension-required range is answered with 420 and its type.
bool known(std::uint16_t method, std::uint16_t type) {
    // The method decides along with the type: LIFETIME passes on Allocate and Refresh but is
    // refused on ChannelBind. A comprehension-required attribute that a handler reads must be
    // listed here too, or refuse_unknown() turns the request away before the handler runs.
    switch (type) {
    case attr::username:
    case attr::message_integrity:
    case attr::message_integrity_sha256:
    case attr::realm:
    case attr::nonce:
    case attr::password_algorithm:
    case attr::userhash:
        // Understood everywhere; a Binding request is answered without checking them.
        return true;
    case kPriority:
    case kUseCandidate: return method == method::binding;
    case attr::requested_transport:
    case attr::requested_address_family:
    case kEvenPort: return method == method::allocate;
    case attr::lifetime: return method == method::allocate || method == method::refresh;
    case attr::xor_peer_address:
        return method == method::create_permission || method == method::channel_bind;
    case attr::channel_number: return method == method::channel_bind;
    default: return false;
    }
}

} // namespace

// Builds the answer in the transport's scratch buffer and sends it from there. The order is fixed
// by the format: fill adds the attributes, the integrity signature then covers them, and the
// fingerprint covers everything before it. A null c leaves the answer unsigned, and a null cache
// means that a retransmission is worked out afresh.
template <class Fill>
void TurnCore::reply(const StunMessage& m, const Endpoint& client, StunClass cls,
                     const Credentials* c, Allocation* cache, Clock::time_point now, Fill fill) {
    std::span<std::uint8_t> buf = transport_.scratch();
    StunWriter w(buf, m.method(), cls, m.transaction_id());
    fill(w);
    if (c) {
        if (c->sha256)
            w.sign_sha256(c->key);
        else
            w.sign_sha1(c->key);
    }
    if (m.find(attr::fingerprint)) w.add_fingerprint();
    if (!w.ok()) return;
    if (cache) cache->remember(m.transaction_id(), w.bytes(), now);
    transport_.to_client(w.bytes(), client);
}

void TurnCore::error(const StunMessage& m, const Endpoint& client, int code,
                     std::string_view reason, const Credentials* c) {
    reply(m, client, StunClass::error, c, nullptr, {},
          [&](StunWriter& w) { w.add_error(code, reason); });
}

void TurnCore::challenge(const StunMessage& m, const Endpoint& client, int code,
                         std::string_view reason, Clock::time_point now) {
    // Unsigned, because no key has been proven at this point. The realm, nonce and algorithm list
    // are what the client needs to sign its next try, and authenticate() compares the list that
    // comes back byte for byte.
    reply(m, client, StunClass::error, nullptr, nullptr, now, [&](StunWriter& w) {
        w.add_error(code, reason);
        w.add_text(attr::realm, options_.realm);
        w.add_text(attr::nonce, nonces_.issue(client, now));
        w.add(attr::password_algorithms, offered_algorithms_);
    });
}

bool TurnCore::refuse_unknown(const StunMessage& m, const Endpoint& client, const Credentials* c) {
    std::array<std::uint16_t, 8> unknown;
    std::size_t n =
        m.unknown_required([&](std::uint16_t t) { return known(m.method(), t); }, unknown);
    if (n == 0) return false;
    reply(m, client, StunClass::error, c, nullptr, {}, [&](StunWriter& w) {
        w.add_error(420, "Unknown Attribute");
        // Two bytes for each of up to eight types: with n = 3 the types land at offsets 0, 2 and
        // 4, and the attribute's value is 6 bytes long.
        std::array<std::uint8_t, 16> list;
        for (std::size_t i = 0; i < n; ++i)
            write_be16(list, 2 * i, unknown[i]);
        w.add(attr::unknown_attributes, std::span(list.data(), 2 * n));
    });
    return true;
}

void TurnCore::on_request(const StunMessage& m, const Endpoint& client, Clock::time_point now) {
    if (m.method() == method::binding) return on_binding(m, client);
    Allocation* a = find(client);
    // A retransmission gets the very answer its first copy got, before any other check.
    if (a) {
        if (const Allocation::Cached* cached = a->recall(m.transaction_id(), now)) {
            transport_.to_client(cached->bytes, client);
            return;
        }
    }
    bool turn_method = m.method() == method::allocate || m.method() == method::refresh ||
                       m.method() == method::create_permission ||
                       m.method() == method::channel_bind;
    // Refused before authentication, so this 400 is unsigned. Past this line the method is one of
    // the four.
    if (!turn_method) return error(m, client, 400, "Bad Request", nullptr);
    std::optional<Credentials> c = authenticate(m, client, now);
    if (!c) return;
    // Checked after authentication, so that the 420 can be signed with the user's key.
    if (refuse_unknown(m, client, &*c)) return;
    if (m.method() == method::allocate) {
        if (a) return error(m, client, 437, "Allocation Mismatch", &*c);
        return on_allocate(m, client, *c, now);
    }
    if (!a) return error(m, client, 437, "Allocation Mismatch", &*c);
    if (a->credentials.username != c->username)
        return error(m, client, 441, "Wrong Credentials", &*c);
    if (m.method() == method::refresh) return on_refresh(m, *a, *c, now);
    if (m.method() == method::create_permission) return on_create_permission(m, *a, *c, now);
    on_channel_bind(m, *a, *c, now);
}

// Returns the credentials of a correctly signed request. On the other paths it has dealt with the
// answer itself, so the caller must not answer again: 401 and 438 carry a fresh nonce for another
// try, while 400 marks a malformed request.
std::optional<Credentials> TurnCore::authenticate(const StunMessage& m, const Endpoint& client,
                                                  Clock::time_point now) {
    if (!m.has_integrity()) {
        challenge(m, client, 401, "Unauthenticated", now);
        return std::nullopt;
    }
    const AttributeRef* user = m.find(attr::username);
    const AttributeRef* realm = m.find(attr::realm);
    const AttributeRef* nonce = m.find(attr::nonce);
    if (!realm || !nonce || (!user && !m.find(attr::userhash))) {
        error(m, client, 400, "Bad Request", nullptr);
        return std::nullopt;
    }
    // A USERHASH cannot be turned back into a time-limited user name: no such user here.
    if (!user) {
        challenge(m, client, 401, "Unauthenticated", now);
        return std::nullopt;
    }
    // A nonce is good only from the address it was given to, and only for a while.
    if (!nonces_.valid(m.text(*nonce), client, now)) {
        challenge(m, client, 438, "Stale Nonce", now);
        return std::nullopt;
    }
    // Our nonces announce password algorithms: a request names both the offered list, as
    // offered, and its choice from it, or neither and means MD5.
    const AttributeRef* offered = m.find(attr::password_algorithms);
    const AttributeRef* chosen = m.find(attr::password_algorithm);
    KeyLookup k;
    if (offered || chosen) {
        std::span<const std::uint8_t> list =
            offered ? m.value(*offered) : std::span<const std::uint8_t>();
        // The result stays false when the list is missing, so a choice without the list is refused
        // just as a list without a choice is. The comparison also reveals a list altered on the
        // way, such as one with an algorithm taken out.
        bool same = offered && std::equal(list.begin(), list.end(), offered_algorithms_.begin(),
                                          offered_algorithms_.end());
        if (!same || !chosen || chosen->length < 4) {
            error(m, client, 400, "Bad Request", nullptr);
            return std::nullopt;
        }
        std::uint16_t algorithm = read_be16(m.value(*chosen));
        bool listed = false;
        // The loop takes each entry as four bytes with the algorithm's number in the first two, so
        // an eight-byte list is read at offsets 0 and 4.
        for (std::size_t i = 0; i + 4 <= offered_algorithms_.size(); i += 4)
            listed |= read_be16(offered_algorithms_, i) == algorithm;
        if (!listed) {
            error(m, client, 400, "Bad Request", nullptr);
            return std::nullopt;
        }
        k = options_.auth->auth_key_for_algorithm(m.text(*user), m.text(*realm), client, algorithm);
    } else {
        k = options_.auth->auth_key(m.text(*user), m.text(*realm), client);
    }
    // A lookup without a key and a signature that does not match get the same 401, so the answer
    // does not tell which user names exist.
    if (!k.key || !m.integrity_ok(*k.key)) {
        challenge(m, client, 401, "Unauthenticated", now);
        return std::nullopt;
    }
    // The key is moved out only now that integrity_ok() has used it; reply() signs with it, and
    // on_allocate() stores it with the allocation.
    return Credentials{std::string(m.text(*user)), std::move(*k.key), m.uses_sha256()};
}

void TurnCore::on_binding(const StunMessage& m, const Endpoint& client) {
    if (refuse_unknown(m, client, nullptr)) return;
    reply(m, client, StunClass::success, nullptr, nullptr, {},
          [&](StunWriter& w) { w.add_address(attr::xor_mapped_address, client); });
}

void TurnCore::on_allocate(const StunMessage& m, const Endpoint& client, const Credentials& c,
                           Clock::time_point now) {
    const AttributeRef* transport = m.find(attr::requested_transport);
    if (!transport || transport->length < 4) return error(m, client, 400, "Bad Request", &c);
    if (m.value(*transport)[0] != 17)
        return error(m, client, 442, "Unsupported Transport Protocol", &c);
    bool ipv4 = true;
    if (const AttributeRef* family = m.find(attr::requested_address_family)) {
        // A value that is too short becomes 0, which is neither 1 (IPv4) nor 2 (IPv6), and so ends
        // in the same 440.
        std::uint8_t f = family->length >= 4 ? m.value(*family)[0] : 0;
        if (f != 1 && f != 2) return error(m, client, 440, "Address Family not Supported", &c);
        ipv4 = f == 1;
    }
    if (!options_.allocator->supports_family(ipv4))
        return error(m, client, 440, "Address Family not Supported", &c);
    std::chrono::seconds lifetime = options_.default_lifetime;
    // The wish is raised to the default and cut at the maximum: with 600 and 3600 seconds set, 60
    // becomes 600 and 7200 becomes 3600. A wish of 0 also gives the default here, unlike in
    // on_refresh().
    if (const AttributeRef* l = m.find(attr::lifetime); l && l->length >= 4)
        lifetime = std::clamp(std::chrono::seconds(read_be32(m.value(*l))),
                              options_.default_lifetime, options_.max_lifetime);
    Allocated made = options_.allocator->allocate(ipv4, 0);
    if (!made.socket) return error(m, client, made.error_code, made.reason, &c);

    auto owned = std::make_unique<Allocation>(next_id_++, client, options_.limits);
    // The reference stays good after the owner moves into the map, because the object itself keeps
    // its place on the heap.
    Allocation& a = *owned;
    a.socket = std::move(made.socket);
    a.relayed = made.relayed;
    a.credentials = c;
    a.expires = now + lifetime;
    expires_at(a.expires);
    allocations_.emplace(client, std::move(owned));
    // Comes after the socket and the map entry are in place: the transport registers a.socket
    // under a.id and keeps a pointer to the allocation.
    transport_.watch(a);
    // The answer is cached in the new allocation, so a repeated Allocate gets the same relayed
    // address instead of a 437.
    reply(m, client, StunClass::success, &c, &a, now, [&](StunWriter& w) {
        w.add_address(attr::xor_relayed_address, a.relayed);
        w.add_u32(attr::lifetime, static_cast<std::uint32_t>(lifetime.count()));
        w.add_address(attr::xor_mapped_address, client);
    });
}

void TurnCore::on_refresh(const StunMessage& m, Allocation& a, const Credentials& c,
                          Clock::time_point now) {
    std::chrono::seconds lifetime = options_.default_lifetime;
    if (const AttributeRef* l = m.find(attr::lifetime); l && l->length >= 4) {
        std::uint32_t asked = read_be32(m.value(*l));
        // Zero asks for the allocation to end and must bypass the clamp, which would raise it to
        // the default.
        lifetime = asked == 0 ? std::chrono::seconds(0)
                              : std::clamp(std::chrono::seconds(asked), options_.default_lifetime,
                                           options_.max_lifetime);
    }
    // Sent while the allocation still exists, since its client address is needed here. An
    // allocation about to be removed is no place to keep an answer, so a zero lifetime passes no
    // cache.
    reply(m, a.client, StunClass::success, &c, lifetime.count() ? &a : nullptr, now,
          [&](StunWriter& w) {
              w.add_u32(attr::lifetime, static_cast<std::uint32_t>(lifetime.count()));
          });
    if (lifetime.count() == 0) return remove(a.client);
    a.expires = now + lifetime;
    expires_at(a.expires);
}

void TurnCore::on_create_permission(const StunMessage& m, Allocation& a, const Credentials& c,
                                    Clock::time_point now) {
    // Addresses are collected first and permitted in one call, so a bad third address leaves the
    // first two without a permission. The array has kMaxAttributes places, which bounds n as long
    // as a message holds no more attributes than that.
    std::array<asio::ip::address, StunMessage::kMaxAttributes> peers;
    std::size_t n = 0;
    for (const AttributeRef& at : m.attributes()) {
        if (at.type != attr::xor_peer_address) continue;
        auto peer = decode_address(m.value(at), m.transaction_id(), true);
        if (!peer) return error(m, a.client, 400, "Bad Request", &c);
        if (peer->address().is_v4() != a.relayed.address().is_v4())
            return error(m, a.client, 443, "Peer Address Family Mismatch", &c);
        peers[n++] = peer->address();
    }
    if (n == 0) return error(m, a.client, 400, "Bad Request", &c);
    if (a.permit(std::span(peers.data(), n), now + options_.permission_lifetime, now) ==
        Installed::full)
        return error(m, a.client, 508, "Insufficient Capacity", &c);
    expires_at(now + options_.permission_lifetime);
    reply(m, a.client, StunClass::success, &c, &a, now, [](StunWriter&) {});
}

void TurnCore::on_channel_bind(const StunMessage& m, Allocation& a, const Credentials& c,
                               Clock::time_point now) {
    const AttributeRef* number_attr = m.find(attr::channel_number);
    const AttributeRef* peer_attr = m.find(attr::xor_peer_address);
    if (!number_attr || number_attr->length < 4 || !peer_attr)
        return error(m, a.client, 400, "Bad Request", &c);
    std::uint16_t number = read_be16(m.value(*number_attr));
    auto peer = decode_address(m.value(*peer_attr), m.transaction_id(), true);
    // A channel number takes the place of a message's first two bytes on the wire, and STUN
    // messages start with two zero bits, so this range tells the two apart: 0x4FFF is accepted and
    // 0x5000 is refused.
    if (number < 0x4000 || number > 0x4FFF || !peer)
        return error(m, a.client, 400, "Bad Request", &c);
    if (peer->address().is_v4() != a.relayed.address().is_v4())
        return error(m, a.client, 443, "Peer Address Family Mismatch", &c);
    switch (a.bind(number, *peer, now + options_.channel_lifetime,
                   now + options_.permission_lifetime, now)) {
    case Installed::conflict: return error(m, a.client, 400, "Bad Request", &c);
    case Installed::full: return error(m, a.client, 508, "Insufficient Capacity", &c);
    case Installed::done: break;
    }
    // The core hears of the earlier of the two ends: with a channel lifetime of 600 seconds and a
    // permission lifetime of 300, that is now + 300.
    expires_at(now + std::min(options_.channel_lifetime, options_.permission_lifetime));
    reply(m, a.client, StunClass::success, &c, &a, now, [](StunWriter&) {});
}

} // namespace turn
