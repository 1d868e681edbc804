#include "nearby/commands.hpp"

#include "nearby/peer_table.hpp"
#include "nearby/session.hpp"

namespace vexil::nearby {

namespace {

Reply start(Invocation& inv) {
    const std::string name = inv.string("name");
    const std::string home = inv.string("home");
    const std::string key = inv.string("key");
    return Json(nearby_start(name, home, key));
}

Reply stop(Invocation&) {
    nearby_stop();
    return Json(nullptr);
}

// The table's lock is released before any JSON is written.
Reply list(Invocation&) {
    const std::vector<NearbyPeer> peers = nearby_peers_snapshot();
    Json out = Json::array();
    for (const NearbyPeer& p : peers)
        out.push_back(Json{{"name", p.name},
                           {"app", p.app},
                           {"version", p.version},
                           {"home", p.home},
                           {"key", p.key},
                           {"alive", p.alive},
                           {"seen", p.seen}});
    return out;
}

} // namespace

void register_nearby_commands(CommandTable& table) {
    table.add_sync("nearby_start", start);
    table.add_sync("nearby_stop", stop);
    table.add_sync("nearby_list", list);
}

} // namespace vexil::nearby
