#include "nearby/commands.hpp"

#include "nearby/peer_table.hpp"
#include "nearby/session.hpp"

namespace vexil::nearby {

namespace {

Next start(Invocation& inv) {
    std::string name = inv.string("name");
    std::string home = inv.string("home");
    return Work([name = std::move(name), home = std::move(home), key = inv.string("key")] {
        return Reply(Json(nearby_start(name, home, key)));
    });
}

Next stop(Invocation&) {
    return Work([] {
        nearby_stop();
        return Reply(Json(nullptr));
    });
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
    // Starting and stopping the daemon and its threads wait on them: on the window's lane.
    table.add("nearby_start", Runs::window_lane, start);
    table.add("nearby_stop", Runs::window_lane, stop);
    table.add("nearby_list", Runs::here, list);
}

} // namespace vexil::nearby
