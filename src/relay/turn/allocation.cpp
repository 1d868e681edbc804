/*
 * Answers the per-datagram questions (may this address send, which channel is this) by hash
 * look-up, and installs permissions and channels under the limits. Look-ups compare each expiry
 * with the caller's now, so dead entries do no harm and are swept out only when an install finds
 * no room or the owner calls sweep. channels_ and numbers_ mirror each other: each change must
 * touch both with the same expiry. The response cache is a separate ring that neither limits nor
 * sweeps touch.
 */
#include "relay/turn/allocation.hpp"

#include <algorithm>

namespace turn {

bool Allocation::permitted(const asio::ip::address& ip, Clock::time_point now) const {
    auto it = permissions_.find(ip);
    return it != permissions_.end() && it->second > now;
}

// Counts addresses that would add an entry. One listed twice counts at its first position only:
// with A and B unknown, {A, A, B} gives 2.
std::size_t Allocation::new_permissions(std::span<const asio::ip::address> ips) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ips.size(); ++i)
        if (!permissions_.contains(ips[i]) && std::find(ips.begin(), ips.begin() + i, ips[i]) ==
                                                  ips.begin() + static_cast<std::ptrdiff_t>(i))
            ++n;
    return n;
}

Installed Allocation::permit(std::span<const asio::ip::address> ips, Clock::time_point until,
                             Clock::time_point now) {
    if (permissions_.size() + new_permissions(ips) > limits.permissions) {
        sweep(now);
        // Counted afresh, because the sweep may have dropped an expired permission of an address
        // in ips, which now needs a new entry. Nothing has been written yet, so full leaves the
        // live permissions as they were.
        if (permissions_.size() + new_permissions(ips) > limits.permissions) return Installed::full;
    }
    for (const asio::ip::address& ip : ips)
        permissions_[ip] = until;
    return Installed::done;
}

void Allocation::unbind(std::uint16_t number) {
    auto it = channels_.find(number);
    if (it == channels_.end()) return;
    // The peer is read out of the channel entry, so numbers_ must be erased first; the other order
    // would use a dangling iterator.
    numbers_.erase(it->second.peer);
    channels_.erase(it);
}

Installed Allocation::try_bind(std::uint16_t number, const Endpoint& peer,
                               Clock::time_point channel_until, Clock::time_point permission_until,
                               Clock::time_point now) {
    // A binding that has expired binds nothing, swept or not.
    if (auto c = channels_.find(number); c != channels_.end() && c->second.expires <= now)
        unbind(number);
    if (auto n = numbers_.find(peer); n != numbers_.end() && n->second.expires <= now)
        unbind(n->second.number);
    // Looked up again because unbind may have erased what was found above. With 0x4001 bound to A
    // and 0x4002 to B, asking for 0x4001 with B finds both entries, but B's number differs:
    // conflict. With B unbound, only the number is found: conflict too.
    auto c = channels_.find(number);
    auto n = numbers_.find(peer);
    // A number stays with its peer and a peer with its number while the binding lives.
    if ((c == channels_.end()) != (n == numbers_.end()) ||
        (n != numbers_.end() && n->second.number != number))
        return Installed::conflict;
    bool new_channel = c == channels_.end();
    bool new_permission = !permissions_.contains(peer.address());
    // Both limits are checked before the first write, so a channel is not installed without its
    // permission. Refreshing an existing entry needs no room and passes even at the limit.
    if ((new_channel && channels_.size() >= limits.channels) ||
        (new_permission && permissions_.size() >= limits.permissions))
        return Installed::full;
    channels_[number] = {peer, channel_until};
    numbers_[peer] = {number, channel_until};
    permissions_[peer.address()] = permission_until;
    return Installed::done;
}

Installed Allocation::bind(std::uint16_t number, const Endpoint& peer,
                           Clock::time_point channel_until, Clock::time_point permission_until,
                           Clock::time_point now) {
    Installed r = try_bind(number, peer, channel_until, permission_until, now);
    // A conflict is final: try_bind has already dropped expired bindings of this number and peer,
    // so a sweep could not resolve it.
    if (r != Installed::full) return r;
    sweep(now);
    return try_bind(number, peer, channel_until, permission_until, now);
}

const Allocation::Channel* Allocation::channel_by_number(std::uint16_t number,
                                                         Clock::time_point now) const {
    auto it = channels_.find(number);
    return it != channels_.end() && it->second.expires > now ? &it->second : nullptr;
}

std::uint16_t Allocation::channel_by_peer(const Endpoint& peer, Clock::time_point now) const {
    auto it = numbers_.find(peer);
    return it != numbers_.end() && it->second.expires > now ? it->second.number : 0;
}

void Allocation::remember(const TransactionId& id, std::span<const std::uint8_t> response,
                          Clock::time_point now) {
    // The oldest of the four slots is overwritten, so a fifth response displaces the first, and a
    // pointer from recall then shows the new content.
    Cached& slot = cache[next_cache];
    next_cache = (next_cache + 1) % cache.size();
    slot.id = id;
    slot.bytes.assign(response.begin(), response.end());
    slot.at = now;
}

const Allocation::Cached* Allocation::recall(const TransactionId& id, Clock::time_point now) const {
    for (const Cached& c : cache)
        if (!c.bytes.empty() && c.id == id && now - c.at < kCacheTime) return &c;
    return nullptr;
}

void Allocation::sweep(Clock::time_point now) {
    // Expiry equal to now counts as expired, matching the strict comparison in the look-ups.
    std::erase_if(permissions_, [now](const auto& p) { return p.second <= now; });
    std::erase_if(numbers_, [now](const auto& n) { return n.second.expires <= now; });
    std::erase_if(channels_, [now](const auto& c) { return c.second.expires <= now; });
}

Clock::time_point Allocation::next_expiry() const {
    Clock::time_point first = Clock::time_point::max();
    for (const auto& [ip, until] : permissions_)
        first = std::min(first, until);
    // numbers_ needs no visit, since its entries carry the same expiries as channels_.
    for (const auto& [number, channel] : channels_)
        first = std::min(first, channel.expires);
    return first;
}

} // namespace turn
