/*
 * Decides whether the relay may exchange packets with a peer. relay_allow_peer first judges the
 * address, by the range tables and the relay's own addresses, and then looks up the endpoint in
 * the allocation's bounded peer set, adding it if asked to.
 */
#include "relay/peer_policy.hpp"

#include <algorithm>

namespace vexil::relay {

namespace {

struct V4Range {
    std::uint32_t base;
    int bits;
};

constexpr std::uint32_t v4(int a, int b, int c, int d) {
    // Each part is made unsigned before the shift, since 192 << 24 does not fit a signed int.
    return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 |
           std::uint32_t(d);
}

constexpr V4Range kNotPublicV4[] = {
    {v4(0, 0, 0, 0), 8},     {v4(10, 0, 0, 0), 8},      {v4(100, 64, 0, 0), 10},
    {v4(127, 0, 0, 0), 8},   {v4(169, 254, 0, 0), 16},  {v4(172, 16, 0, 0), 12},
    {v4(192, 0, 0, 0), 24},  {v4(192, 0, 2, 0), 24},    {v4(192, 168, 0, 0), 16},
    {v4(198, 18, 0, 0), 15}, {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
    {v4(224, 0, 0, 0), 4},   {v4(240, 0, 0, 0), 4},
};

bool is_public_v4(std::uint32_t ip) {
    return std::none_of(std::begin(kNotPublicV4), std::end(kNotPublicV4), [ip](V4Range r) {
        return (ip >> (32 - r.bits)) == (r.base >> (32 - r.bits));
    });
}

bool is_public_v6(const asio::ip::address_v6& ip) {
    auto b = ip.to_bytes();
    if (ip.is_unspecified() || ip.is_loopback()) return false;
    if ((b[0] & 0xFE) == 0xFC) return false;                 // fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false; // fe80::/10
    if (b[0] == 0xFF) return false;                          // ff00::/8
    // 2001:db8::/32, reserved for documentation.
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;
    return true;
}

} // namespace

asio::ip::address unmapped(const asio::ip::address& ip) {
    if (ip.is_v6() && ip.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
    return ip;
}

bool is_public_ip(const asio::ip::address& ip) {
    asio::ip::address a = unmapped(ip);
    if (a.is_v4()) return is_public_v4(a.to_v4().to_uint());
    return is_public_v6(a.to_v6());
}

bool relay_allow_peer(const RelayBudget& budget, PeerSet& peers,
                      const asio::ip::udp::endpoint& peer, bool learn) {
    // These checks run on each call, before the lookup, so a known peer is refused too once its
    // address becomes one of the relay's own.
    if (!budget.limits.allow_private) {
        asio::ip::address ip = unmapped(peer.address());
        if (!is_public_ip(ip)) return false;
        if (budget.own && budget.own->contains(ip)) return false;
    }
    // Held over both search and insertion, so two threads cannot add the same peer twice or pass
    // the cap.
    std::lock_guard lock(peers.mutex_);
    auto end = peers.peers_.begin() + static_cast<std::ptrdiff_t>(peers.count_);
    // Endpoints are compared with their port, so a second port on the same address takes another
    // slot.
    if (std::find(peers.peers_.begin(), end, peer) != end) return true;
    if (!learn) return false;
    std::size_t cap =
        std::min<std::uint64_t>(budget.limits.max_peers_per_allocation, PeerSet::kCapacity);
    if (peers.count_ >= cap) return false;
    peers.peers_[peers.count_++] = peer;
    return true;
}

} // namespace vexil::relay
