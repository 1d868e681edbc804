/*
 * Registers the window and webview commands with the router. The commands work in two stages: the
 * first reads the arguments from the Invocation, and the second runs later with an Answer to fill.
 * add() joins the stages for commands that act on an existing window, looking it up by label
 * between them, and add_plain(), add_action() and add_flag() are shorter forms of it. Creating and
 * listing windows bypasses add(), because those commands have no target. GTK works in logical
 * pixels, so sizes and positions are multiplied by a scale factor on the way out and divided by
 * it, where given as physical, on the way in.
 */
#include "framework/gtk/window_commands.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/option_fields.hpp"

#include <algorithm>
#include <cmath>

namespace vexil {

namespace {

// What a window command does on the main thread with its window.
struct Target {
    GtkApp& app;
    // Not null inside an action: add() answers with an error before building a Target when the
    // label finds no window.
    GtkWindow* window;
    WebKitWebView* view;
};
using WindowAction = std::function<Reply(const Target&)>;
using WindowCommand = std::function<WindowAction(Invocation&)>;

// Wraps `command` so that its returned action runs on the window found by label. The label is kept
// as text and resolved only in the second stage, so a window closed between the stages leads to an
// error answer and not to a stale pointer.
void add(GtkApp& app, const char* group, const char* name, WindowCommand command) {
    app.router().plugin_commands().add(
        plugin_command_name(group, name), Runs::main,
        [&app, command](Invocation& inv) -> LaterWork {
            const std::string label = inv.optional_string("label").value_or(inv.window_label());
            // The arguments are read now because the later work does not capture `inv`; whatever
            // the action needs must be copied into it here.
            WindowAction action = command(inv);
            return [&app, label, action](const Answer& answer) {
                GtkWindow* window = app.gtk_window(label);
                if (window == nullptr) return answer(error("no window labelled " + label));
                answer(action(Target{app, window, app.web_view(label)}));
            };
        });
}

// A command without arguments of its own.
void add_plain(GtkApp& app, const char* group, const char* name, WindowAction action) {
    // The invocation is ignored and a copy of the same action is handed out for each call, so the
    // action must not keep state from one call to the next.
    add(app, group, name, [action](Invocation&) { return action; });
}

// `act` is a plain function pointer, so only functions and lambdas without captures fit. The
// answer is a JSON null, which tells the page that the request was made.
void add_action(GtkApp& app, const char* name, void (*act)(GtkWindow*)) {
    add_plain(app, "window", name, [act](const Target& t) -> Reply {
        act(t.window);
        return Json(nullptr);
    });
}

// The getter returns bool, not gboolean: gboolean is an int and would reach the page as 1 or 0
// instead of true or false.
void add_flag(GtkApp& app, const char* name, bool (*get)(GtkWindow*)) {
    add_plain(app, "window", name, [get](const Target& t) -> Reply { return Json(get(t.window)); });
}

// A window that is not yet realized has no GdkWindow; it then counts as having no state bits, so
// the flags built on this answer false.
GdkWindowState state_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// GTK 3 gives a whole number here, which is why the size and position helpers can multiply
// integers without rounding.
int scale(GtkWindow* window) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// A logical 800 by 600 with factor 2 becomes 1600 by 1200.
Json size_json(int width, int height, int factor) {
    return Json{{"width", width * factor}, {"height", height * factor}};
}
Json position_json(int x, int y, int factor) {
    return Json{{"x", x * factor}, {"y", y * factor}};
}

// The outer frame of a shown window in root coordinates; the inner area when not shown.
GdkRectangle frame_of(GtkWindow* window) {
    GdkRectangle frame{};
    // The test is whether a GdkWindow exists, which holds from realization on, and not whether the
    // window is visible at this moment.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_get_frame_extents(gdk, &frame);
        return frame;
    }
    // No frame is known yet, so the position and size GTK holds for the window stand in for it,
    // without decorations.
    gtk_window_get_position(window, &frame.x, &frame.y);
    gtk_window_get_size(window, &frame.width, &frame.height);
    return frame;
}

// Accepts null, which GDK gives when no primary monitor is configured, and turns it into a JSON
// null. Geometry and work area are scaled by the monitor's own factor, not by that of any window.
Json monitor_json(GdkMonitor* monitor) {
    if (monitor == nullptr) return nullptr;
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int factor = gdk_monitor_get_scale_factor(monitor);
    // GDK may not know the model; the name is then null, since a Json string cannot be built from
    // a null pointer.
    const char* model = gdk_monitor_get_model(monitor);
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"size", size_json(area.width, area.height, factor)},
                {"position", position_json(area.x, area.y, factor)},
                {"workArea",
                 {{"size", size_json(work.width, work.height, factor)},
                  {"position", position_json(work.x, work.y, factor)}}},
                {"scaleFactor", factor}};
}

// {"Logical": {a, b}} or {"Physical": {a, b}} in logical pixels of the window.
Result<std::pair<int, int>> read_dimension(const Json& v, const char* a, const char* b,
                                           int factor) {
    // Exactly one key is allowed, so an object with both units is refused as well as an empty one,
    // and begin() below is sure to point at an entry.
    if (!v.is_object() || v.size() != 1)
        return error(invalid_type_text(v, "`Logical` or `Physical`"));
    const std::string kind = v.begin().key();
    const Json& inner = v.begin().value();
    if (kind != "Logical" && kind != "Physical")
        return error("unknown variant `" + kind + "`, expected `Logical` or `Physical`");
    // `inner` may be any JSON value; anything but an object leaves both pointers null and falls
    // into the error below.
    const Json* first = inner.is_object() ? json_member(inner, a) : nullptr;
    const Json* second = inner.is_object() ? json_member(inner, b) : nullptr;
    if (first == nullptr || second == nullptr || !first->is_number() || !second->is_number())
        return error(std::string("expected numbers `") + a + "` and `" + b + "`");
    // Only physical values are divided. With factor 2, a physical 801 gives 400.5 and is rounded
    // to 401, while a logical 801 stays 801. lround rounds halves away from zero, so -801 gives
    // -401.
    const double divisor = kind == "Physical" ? factor : 1;
    return std::pair{static_cast<int>(std::lround(first->get<double>() / divisor)),
                     static_cast<int>(std::lround(second->get<double>() / divisor))};
}

// Reads the application-wide setting that set_theme writes, so the answer is the same for
// whichever window asks.
bool prefers_dark() {
    // g_object_get writes a whole gboolean through this pointer; a C++ bool would be too small for
    // it.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

// Registers the commands that only read. The scale factor is asked for on each call, so the
// answers stay right after a window moves to a monitor with a different one.
void add_getters(GtkApp& app) {
    add_plain(app, "window", "title", [](const Target& t) -> Reply {
        // GTK returns null for a window without a title, which is answered as an empty text.
        const char* title = gtk_window_get_title(t.window);
        return Json(title ? title : "");
    });
    add_plain(app, "window", "scale_factor",
              [](const Target& t) -> Reply { return Json(scale(t.window)); });
    add_plain(app, "window", "theme",
              [](const Target&) -> Reply { return Json(prefers_dark() ? "dark" : "light"); });
    add_plain(app, "window", "inner_size", [](const Target& t) -> Reply {
        // GTK's window size leaves out the window manager's decorations; outer_size goes through
        // frame_of() to include them.
        int width = 0, height = 0;
        gtk_window_get_size(t.window, &width, &height);
        return size_json(width, height, scale(t.window));
    });
    add_plain(app, "window", "outer_size", [](const Target& t) -> Reply {
        const GdkRectangle frame = frame_of(t.window);
        return size_json(frame.width, frame.height, scale(t.window));
    });
    add_plain(app, "window", "inner_position", [](const Target& t) -> Reply {
        int x = 0, y = 0;
        // The origin is the content's corner in root coordinates, inside any frame the window
        // manager draws, while outer_position gives the corner of the frame.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(t.window)))
            gdk_window_get_origin(gdk, &x, &y);
        else
            gtk_window_get_position(t.window, &x, &y);
        return position_json(x, y, scale(t.window));
    });
    add_plain(app, "window", "outer_position", [](const Target& t) -> Reply {
        const GdkRectangle frame = frame_of(t.window);
        return position_json(frame.x, frame.y, scale(t.window));
    });
    add_flag(app, "is_focused", [](GtkWindow* w) -> bool { return gtk_window_is_active(w); });
    add_flag(app, "is_fullscreen",
             [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; });
    add_flag(app, "is_maximized", [](GtkWindow* w) -> bool { return gtk_window_is_maximized(w); });
    add_flag(app, "is_minimized",
             [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; });
    add_flag(app, "is_always_on_top",
             [](GtkWindow* w) { return (state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0; });
    // A minimized window still counts as visible, since minimizing does not hide the widget.
    add_flag(app, "is_visible",
             [](GtkWindow* w) -> bool { return gtk_widget_is_visible(GTK_WIDGET(w)); });
    add_flag(app, "is_decorated", [](GtkWindow* w) -> bool { return gtk_window_get_decorated(w); });
    add_flag(app, "is_resizable", [](GtkWindow* w) -> bool { return gtk_window_get_resizable(w); });
    // Follows the resizable flag, the same condition that internal_toggle_maximize checks before
    // it changes anything.
    add_flag(app, "is_maximizable",
             [](GtkWindow* w) -> bool { return gtk_window_get_resizable(w); });
    // GTK offers no way to take the minimize button away from a normal window.
    add_flag(app, "is_minimizable", [](GtkWindow*) { return true; });
    add_flag(app, "is_closable", [](GtkWindow* w) -> bool { return gtk_window_get_deletable(w); });
    add_flag(app, "is_enabled",
             [](GtkWindow* w) -> bool { return gtk_widget_get_sensitive(GTK_WIDGET(w)); });
}

// Maximizing is carried out by the window manager some time after the request, and the test sees
// the new state only then. Two quick calls can therefore both make the same request.
void toggle_maximize(GtkWindow* w) {
    if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
    else
        gtk_window_maximize(w);
}

// Registers the commands that change a window. Those without arguments use add_action(); the
// others read and check their arguments first. A null answer means the request was passed to GTK,
// not that the window manager has already carried it out.
void add_actions(GtkApp& app) {
    add_action(app, "show", [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
    add_action(app, "hide", [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
    // A close request, as when the user closes the window; destroy skips the request.
    add_action(app, "close", [](GtkWindow* w) { gtk_window_close(w); });
    add_action(app, "destroy", [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
    add_action(app, "maximize", [](GtkWindow* w) { gtk_window_maximize(w); });
    add_action(app, "unmaximize", [](GtkWindow* w) { gtk_window_unmaximize(w); });
    add_action(app, "toggle_maximize", toggle_maximize);
    // The double click on a drag area: only a resizable window changes.
    add_action(app, "internal_toggle_maximize", [](GtkWindow* w) {
        // The check belongs here only; the plain toggle_maximize command acts on a window that is
        // not resizable too.
        if (gtk_window_get_resizable(w)) toggle_maximize(w);
    });
    add_action(app, "minimize", [](GtkWindow* w) { gtk_window_iconify(w); });
    add_action(app, "unminimize", [](GtkWindow* w) { gtk_window_deiconify(w); });
    // Presenting does more than focus: it also shows a hidden window and brings back a minimized
    // one.
    add_action(app, "set_focus", [](GtkWindow* w) { gtk_window_present(w); });
    add_action(app, "start_dragging", [](GtkWindow* w) {
        // No mouse event is at hand when the page asks for a drag, so the pointer's position is
        // queried from the display's default seat.
        GdkDevice* pointer = gdk_seat_get_pointer(
            gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w))));
        int x = 0, y = 0;
        // These are root coordinates, as gtk_window_begin_move_drag expects, and must not be
        // multiplied by the scale factor.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The 1 is the primary mouse button, whose release ends the drag. GDK_CURRENT_TIME takes
        // the place of the missing event's time.
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    });

    add(app, "window", "set_title", [](Invocation& inv) -> WindowAction {
        const std::string title = inv.string("value");
        return [title](const Target& t) -> Reply {
            gtk_window_set_title(t.window, title.c_str());
            return Json(nullptr);
        };
    });
    add(app, "window", "set_fullscreen", [](Invocation& inv) -> WindowAction {
        const bool on = inv.boolean("value");
        return [on](const Target& t) -> Reply {
            if (on)
                gtk_window_fullscreen(t.window);
            else
                gtk_window_unfullscreen(t.window);
            return Json(nullptr);
        };
    });
    // One loop registers both commands, as they differ only in field names and in the final call.
    // `sizing` is captured by value because the lambdas outlive the loop.
    for (const bool sizing : {true, false}) {
        add(app, "window", sizing ? "set_size" : "set_position",
            [sizing](Invocation& inv) -> WindowAction {
                // The value is taken unchecked at this stage: turning it into logical pixels needs
                // the window's scale factor, which is known only once the window has been found.
                const Json value =
                    inv.record<Json>("value", [](const Json& v) -> Result<Json> { return v; })
                        .value();
                return [sizing, value](const Target& t) -> Reply {
                    auto dim = sizing ? read_dimension(value, "width", "height", scale(t.window))
                                      : read_dimension(value, "x", "y", scale(t.window));
                    // Reading the dimension happens after the argument stage, so its error is
                    // given the argument and command names here.
                    if (!dim)
                        return Error{invalid_args_text("value",
                                                       sizing ? "plugin:window|set_size"
                                                              : "plugin:window|set_position",
                                                       dim.error())};
                    // GTK refuses sizes below 1, and rounding can lead there: a physical width of
                    // 1 with factor 3 gives 0.33, rounds to 0 and is raised to 1. Positions are
                    // passed on as they are, since coordinates left of or above the origin are
                    // negative.
                    if (sizing)
                        gtk_window_resize(t.window, std::max(1, dim->first),
                                          std::max(1, dim->second));
                    else
                        gtk_window_move(t.window, dim->first, dim->second);
                    return Json(nullptr);
                };
            });
    }
    add(app, "window", "set_theme", [](Invocation& inv) -> WindowAction {
        const Json value = inv.record<Json>(
                                  "value",
                                  [](const Json& v) -> Result<Json> {
                                      // Null is accepted next to the two names, and an absent
                                      // value becomes null through value_or below.
                                      if (v.is_null() || v == "light" || v == "dark") return v;
                                      return error("unknown variant " + describe_json_value(v) +
                                                   ", expected `light` or `dark`");
                                  },
                                  true)
                               .value_or(nullptr);
        // GTK 3 chooses the theme for the whole application, not per window.
        return [value](const Target&) -> Reply {
            // Null compares unequal to "dark" and so has the same effect as "light": the dark
            // preference is switched off. The final nullptr ends the variable argument list.
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                         value == "dark", nullptr);
            return Json(nullptr);
        };
    });
    add(app, "window", "set_background_color", [](Invocation& inv) -> WindowAction {
        const Json value =
            inv.record<Json>(
                   "color",
                   [](const Json& v) -> Result<Json> {
                       // Accepts whole numbers from 0 to 255, so 1.5 and 256 are refused. An
                       // unsigned number too large for int64 turns negative in the conversion and
                       // is refused as well.
                       const auto channel = [](const Json& c) {
                           return c.is_number_integer() && c.get<std::int64_t>() >= 0 &&
                                  c.get<std::int64_t>() <= 255;
                       };
                       // Three channels or four; the size and the channels are looked at only once
                       // the value is known to be an array.
                       if (v.is_null() || (v.is_array() && v.size() >= 3 && v.size() <= 4 &&
                                           std::all_of(v.begin(), v.end(), channel)))
                           return v;
                       return error("expected [r, g, b, a] of 0 to 255");
                   },
                   true)
                .value_or(nullptr);
        return [value](const Target& t) -> Reply {
            // Opaque white is what a null or absent color sets.
            GdkRGBA color{1, 1, 1, 1};
            if (value.is_array()) {
                // Maps 0 to 255 onto 0.0 to 1.0: [255, 0, 51] gives 1.0, 0.0, 0.2 and, without a
                // fourth channel, an alpha of 1.0. The divisor must stay a floating-point number,
                // or integer division would leave only 0 and 1.
                color = {value[0].get<int>() / 255.0, value[1].get<int>() / 255.0,
                         value[2].get<int>() / 255.0,
                         value.size() == 4 ? value[3].get<int>() / 255.0 : 1.0};
            }
            if (t.view != nullptr) webkit_web_view_set_background_color(t.view, &color);
            return Json(nullptr);
        };
    });
}

void add_monitors(GtkApp& app) {
    add_plain(app, "window", "current_monitor", [](const Target& t) -> Reply {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(t.window));
        // A window that was never realized is on no monitor yet, so the answer is null.
        if (gdk == nullptr) return Json(nullptr);
        return monitor_json(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk));
    });
    add_plain(app, "window", "primary_monitor", [](const Target& t) -> Reply {
        return monitor_json(
            gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(t.window))));
    });
    add_plain(app, "window", "available_monitors", [](const Target& t) -> Reply {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
        // Starts as an explicit array so that a display without monitors answers [] and not null.
        Json all = Json::array();
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return all;
    });
    add(app, "window", "monitor_from_point", [](Invocation& inv) -> WindowAction {
        // The point is in physical pixels, the unit in which monitor_json() reports positions.
        const double x = inv.number("x");
        const double y = inv.number("y");
        return [x, y](const Target& t) -> Reply {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(t.window));
            for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle area;
                gdk_monitor_get_geometry(monitor, &area);
                const int f = gdk_monitor_get_scale_factor(monitor);
                // Left and top edges belong to the monitor, right and bottom edges do not. A
                // monitor at 0 with logical width 1280 and factor 2 covers x from 0 up to but not
                // including 2560. Where monitors overlap, as when mirrored, the first in GDK's
                // order wins.
                if (x >= area.x * f && x < (area.x + area.width) * f && y >= area.y * f &&
                    y < (area.y + area.height) * f)
                    return monitor_json(monitor);
            }
            return Json(nullptr);
        };
    });
    add_plain(app, "window", "cursor_position", [](const Target& t) -> Reply {
        GdkDevice* pointer = gdk_seat_get_pointer(
            gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(t.window))));
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Scaled by the target window's factor, like that window's own positions.
        return position_json(x, y, scale(t.window));
    });
}

// The page of a window to create: a path of the application's own origin, given as such or as
// a full address of that origin.
Result<std::string> own_page(const AppConfig& config, std::string url) {
    // The slash belongs to the prefix, so an address whose host merely begins with the same text
    // is not mistaken for the application's origin.
    const std::string origin = app_origin(config) + "/";
    if (url.starts_with(origin)) url.erase(0, origin.size());
    // Must come after the origin was removed, or the application's own full addresses would be
    // refused. The text is searched as a whole, so a path with "://" in its query is refused too.
    if (url.find("://") != std::string::npos || url.starts_with("//"))
        return error("only pages of the application can be opened: " + url);
    // A double slash was refused above, so at most one is removed: "/settings.html" becomes
    // "settings.html", and "/" becomes empty and ends as "index.html".
    while (url.starts_with("/"))
        url.erase(0, 1);
    return url.empty() ? std::string("index.html") : url;
}

// Builds the options for open_window() from the page's JSON and stops at the first field that is
// wrong. Fields that are left out keep the WindowOptions defaults, apart from those given a
// default here.
Result<WindowOptions> window_options(const AppConfig& config, const Json& j) {
    return read_options<WindowOptions>(
        j, "WindowConfig", [&config](const Json& j) -> Result<WindowOptions> {
            WindowOptions o;
            o.label = text_option(j, "label").value_or("");
            // A missing label and an empty one are treated alike, because later commands find the
            // window by this text.
            if (o.label.empty()) return error("missing field `label`");
            o.title = text_option(j, "title").value_or("");
            auto page = own_page(config, text_option(j, "url").value_or(""));
            if (!page) return fail(page);
            o.page = *page;
            // The cast drops fractions: 800.9 becomes 800, and 0.5 becomes 0, which the check
            // below refuses.
            o.inner_size.width =
                static_cast<int>(number_option(j, "width").value_or(o.inner_size.width));
            o.inner_size.height =
                static_cast<int>(number_option(j, "height").value_or(o.inner_size.height));
            if (o.inner_size.width < 1 || o.inner_size.height < 1)
                return error("the size must be at least 1 by 1");
            const auto x = number_option(j, "x");
            const auto y = number_option(j, "y");
            // A position needs both coordinates; one alone is ignored without an error.
            if (x && y) o.position = WindowPosition{*x, *y};
            o.visible = flag_option(j, "visible").value_or(true);
            o.focus = flag_option(j, "focus").value_or(true);
            o.zoom_hotkeys = flag_option(j, "zoomHotkeysEnabled").value_or(o.zoom_hotkeys);
            o.drag_drop = flag_option(j, "dragDropEnabled").value_or(o.drag_drop);
            return o;
        });
}

void add_creation(GtkApp& app) {
    // Both names do the same, since each window comes with its one web view.
    for (const auto& [group, name] :
         {std::pair{"window", "create"}, {"webview", "create_webview_window"}}) {
        // Registered directly and not through add(): the label inside the options names a window
        // that does not exist yet, so a lookup would fail.
        app.router().plugin_commands().add(
            plugin_command_name(group, name), Runs::main, [&app](Invocation& inv) -> LaterWork {
                auto read = std::function<Result<WindowOptions>(const Json&)>(
                    [&app](const Json& v) { return window_options(app.config(), v); });
                const WindowOptions options = *inv.record<WindowOptions>("options", read);
                // The options are copied into the work, as the local ones are gone by the time it
                // runs.
                return [&app, options](const Answer& answer) {
                    answer(to_reply(app.open_window(options)));
                };
            });
    }
    app.router().plugin_commands().add(plugin_command_name("window", "get_all_windows"), Runs::main,
                                       [&app](Invocation&) -> LaterWork {
                                           return [&app](const Answer& answer) {
                                               answer(respond_string_list(app.window_labels()));
                                           };
                                       });
    app.router().plugin_commands().add(
        plugin_command_name("webview", "get_all_webviews"), Runs::main,
        [&app](Invocation&) -> LaterWork {
            return [&app](const Answer& answer) {
                Json all = Json::array();
                // A web view has no label of its own, so its window's label is given for both
                // fields.
                for (const std::string& label : app.window_labels())
                    all.push_back(Json{{"label", label}, {"windowLabel", label}});
                answer(all);
            };
        });
}

void add_webview(GtkApp& app) {
    // The web view fills its window.
    add_plain(app, "webview", "webview_position",
              [](const Target&) -> Reply { return position_json(0, 0, 1); });
    add_plain(app, "webview", "webview_size", [](const Target& t) -> Reply {
        GtkAllocation area;
        // The allocation is in logical pixels, so it is scaled like a window size.
        gtk_widget_get_allocation(GTK_WIDGET(t.view), &area);
        return size_json(area.width, area.height, scale(t.window));
    });
    add_plain(app, "webview", "internal_toggle_devtools", [](const Target& t) -> Reply {
        // WebKit offers the inspector only with developer extras enabled, so this comes before
        // showing it. The setting stays on after the inspector is closed.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(t.view), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(t.view);
        // The inspector has a web view of its own only while it is open, which makes this the test
        // for which way to toggle.
        if (webkit_web_inspector_get_web_view(inspector) != nullptr)
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return Json(nullptr);
    });
    add_plain(app, "webview", "print", [](const Target& t) -> Reply {
        // g_autoptr drops the reference when the lambda returns, which is after the dialog was
        // answered, because run_dialog waits for the user.
        g_autoptr(WebKitPrintOperation) print = webkit_print_operation_new(t.view);
        webkit_print_operation_run_dialog(print, t.window);
        return Json(nullptr);
    });
}

} // namespace

// The registered commands hold `app` by reference, so it must outlive the router's use of them.
void add_window_commands(GtkApp& app) {
    add_getters(app);
    add_actions(app);
    add_monitors(app);
    add_creation(app);
    add_webview(app);
}

} // namespace vexil
