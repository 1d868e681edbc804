#include "nearby/session.hpp"

#include "base/poison_mutex.hpp"
#include "nearby/advertisement.hpp"
#include "nearby/listener.hpp"
#include "nearby/mdns_daemon.hpp"
#include "nearby/peer_table.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace vexil::nearby {

namespace {

struct Discovery {
    std::string own_full_name;
    std::uint64_t number = 0;
    std::unique_ptr<MdnsDaemon> daemon;
};

struct NearbySession {
    PoisonMutex mutex;
    std::optional<Discovery> slot; // guarded by mutex
};

NearbySession& session() {
    static NearbySession s;
    return s;
}

// Ends a discovery taken out of the slot: first its listener's right to store, so that a late
// event finds nothing to change, then its record, its browsing and its daemon.
void end_discovery(Discovery& d) {
    nearby_peers_close(d.number);
    d.daemon->unregister_service();
    d.daemon->stop_browse();
    d.daemon->shutdown();
}

} // namespace

void nearby_session_stop() {
    std::optional<Discovery> taken;
    {
        auto guard = session().mutex.lock();
        if (guard.poisoned()) return;
        taken.swap(session().slot);
    }
    if (taken) end_discovery(*taken);
}

bool nearby_start(std::string_view name, std::string_view home, std::string_view key) {
    if (!is_nearby_id(home) || !is_nearby_id(key)) return false;
    const Advertisement ad = make_advertisement(name, home, key);
    nearby_session_stop();

    // The record's own limit (one length byte an item), checked here since the library would
    // cut an item silently.
    if (!txt_items_fit(ad.txt)) return false;
    auto daemon = MdnsDaemon::start(ad.host_name);
    if (!daemon) return false;
    if (!(*daemon)->register_service(ad)) return false;
    auto stream = (*daemon)->browse(ad.instance_name);
    if (!stream) return false;

    const std::uint64_t number = next_discovery_number();
    Discovery started{ad.full_name, number, std::move(*daemon)};
    nearby_peers_open(number);
    try {
        spawn_nearby_listener(std::move(*stream), ad.full_name, number);
    } catch (const std::system_error&) {
        end_discovery(started);
        return false;
    }

    // Should another start have stored its discovery meanwhile, the later of the two stays
    // and the earlier one ends, so that the live number in the peer table is the stored one's.
    std::optional<Discovery> ended;
    bool kept = false;
    {
        auto guard = session().mutex.lock();
        if (guard.poisoned() || (session().slot && session().slot->number > number)) {
            ended.emplace(std::move(started));
        } else {
            ended.swap(session().slot);
            session().slot.emplace(std::move(started));
            kept = true;
        }
    }
    if (ended) end_discovery(*ended);
    return kept;
}

void nearby_stop() {
    nearby_session_stop();
    nearby_peers_clear();
}

} // namespace vexil::nearby
