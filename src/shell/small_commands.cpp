#include "shell/small_commands.hpp"

#include "shell/app_icons.hpp"
#include "shell/nearby_peers.hpp"
#include "shell/webcodecs_flag.hpp"

namespace vexil::shell {

namespace {

// Decodes the chosen icon on every call and gives it to every open window; a window whose
// icon cannot be set is passed over without a report.
Reply set_app_icon(Invocation& inv) {
    const std::string theme = inv.string("theme");
    auto icon = decode_png(app_icon_png(theme));
    if (!icon) return reject(icon.error());
    for (const std::string& label : inv.app().window_labels())
        (void)inv.app().set_window_icon(label, *icon);
    return Json(nullptr);
}

Reply lesson_live(Invocation& inv) {
    (void)inv.boolean("on");
    (void)inv.string("title");
    return Json(nullptr);
}

// The lock is released before any JSON is written.
Reply nearby_list(Invocation&) {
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

void register_small_commands(CommandTable& table) {
    table.add_sync("set_app_icon", set_app_icon);
    table.add_sync("push_token", [](Invocation&) -> Reply { return Json(nullptr); });
    table.add_sync("lesson_live", lesson_live);
    table.add_sync("rtc_webcodecs_turned_on",
                   [](Invocation&) -> Reply { return Json(rtc_webcodecs_turned_on()); });
    table.add_sync("nearby_list", nearby_list);
}

} // namespace vexil::shell
