#include "relay/turn/allocation.hpp"

#include <algorithm>

namespace turn {

bool Allocation::permitted(const asio::ip::address& ip, Clock::time_point now) const {
    return std::any_of(permissions.begin(), permissions.end(),
                       [&](const Permission& p) { return p.ip == ip && p.expires > now; });
}

void Allocation::permit(const asio::ip::address& ip, Clock::time_point until) {
    for (Permission& p : permissions)
        if (p.ip == ip) {
            p.expires = until;
            return;
        }
    permissions.push_back({ip, until});
}

const Allocation::Channel* Allocation::channel_by_number(std::uint16_t number,
                                                         Clock::time_point now) const {
    for (const Channel& c : channels)
        if (c.number == number) return c.expires > now ? &c : nullptr;
    return nullptr;
}

const Allocation::Channel* Allocation::channel_by_peer(const Endpoint& peer,
                                                       Clock::time_point now) const {
    for (const Channel& c : channels)
        if (c.peer == peer) return c.expires > now ? &c : nullptr;
    return nullptr;
}

void Allocation::remember(const TransactionId& id, std::span<const std::uint8_t> response,
                          Clock::time_point now) {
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
    std::erase_if(permissions, [now](const Permission& p) { return p.expires <= now; });
    std::erase_if(channels, [now](const Channel& c) { return c.expires <= now; });
}

} // namespace turn
