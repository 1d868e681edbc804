#include "shell/small_commands.hpp"

#include "shell/app_icons.hpp"
#include "shell/webcodecs_flag.hpp"

namespace vexil::shell {

namespace {

// Decodes the chosen icon on every call and gives it to every open window; a window whose
// icon cannot be set is passed over without a report.
// On the main thread, where the windows are.
Next set_app_icon(Invocation& inv) {
    return Work([app = inv.call().app, theme = inv.string("theme")]() -> Reply {
        auto icon = decode_png(app_icon_png(theme));
        if (!icon) return fail(icon);
        for (const std::string& label : app->window_labels())
            (void)app->set_window_icon(label, *icon);
        return Json(nullptr);
    });
}

Reply lesson_live(Invocation& inv) {
    (void)inv.boolean("on");
    (void)inv.string("title");
    return Json(nullptr);
}

} // namespace

void register_small_commands(CommandTable& table) {
    table.add("set_app_icon", Runs::main, set_app_icon);
    table.add("push_token", Runs::here, [](Invocation&) -> Next { return Json(nullptr); });
    table.add("lesson_live", Runs::here, lesson_live);
    table.add("rtc_webcodecs_turned_on", Runs::here,
              [](Invocation&) -> Next { return Json(rtc_webcodecs_turned_on()); });
}

} // namespace vexil::shell
