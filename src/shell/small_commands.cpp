#include "shell/small_commands.hpp"

#include "shell/app_icons.hpp"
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

} // namespace

void register_small_commands(CommandTable& table) {
    table.add_sync("set_app_icon", set_app_icon);
    table.add_sync("push_token", [](Invocation&) -> Reply { return Json(nullptr); });
    table.add_sync("lesson_live", lesson_live);
    table.add_sync("rtc_webcodecs_turned_on",
                   [](Invocation&) -> Reply { return Json(rtc_webcodecs_turned_on()); });
}

} // namespace vexil::shell
