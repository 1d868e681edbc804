/*
 * Carries window states between a WindowStateFile and the live GTK windows. When a window is
 * built, its saved state is applied and signal handlers are connected; these lead to observe(),
 * which merges the window's current state into seen_. When a window is destroyed or the
 * application exits, the entries of seen_ go into the file object, which is then saved. The save
 * and restore commands use the same two paths on request. initialize() must succeed before any
 * other step, because it creates the file object that the rest uses unchecked.
 */
#include "framework/gtk/window_state_plugin.hpp"

#include "base/boundary.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/window_state.hpp"
#include "glib/callback_data.hpp"

#include <cstdio>
#include <map>

namespace vexil {

namespace {

// While any of these bits is set, the window's size and position are not those of its normal
// state; observe() then leaves the recorded geometry alone.
constexpr std::uint32_t kOutsideNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                         GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;

GdkWindowState gdk_state(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// Whether the rectangle lies at least partly on one of the display's monitors.
bool on_a_monitor(GtkWindow* window, const WindowState& s) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    // Saved geometry and monitor geometry are both in GTK's logical pixels, so they are compared
    // without a scale factor.
    const GdkRectangle wanted{s.x, s.y, s.width, s.height};
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
        // Some area must be shared; touching edges are not enough. With a single monitor 1920 wide
        // at 0, a window saved at x 1900 still passes, and one at x 1920 does not.
        if (gdk_rectangle_intersect(&wanted, &area, nullptr)) return true;
    }
    return false;
}

// Applies the parts of a saved state selected by `flags`. Size and position come before maximizing
// and fullscreen, so the window has its normal geometry to go back to, and showing comes last.
// Maximized, fullscreen and visible are only ever switched on here; decorations are set either
// way.
void apply(GtkWindow* window, const WindowState& s, std::uint32_t flags) {
    using namespace state_flags;
    if (flags & kDecorations) gtk_window_set_decorated(window, s.decorated);
    if (flags & kSize) gtk_window_resize(window, s.width, s.height);
    // A position off every monitor (one that was unplugged) would hide the window.
    if ((flags & kPosition) && on_a_monitor(window, s)) {
        // Drops any placement policy, such as centring, that could compete with the explicit
        // position.
        gtk_window_set_position(window, GTK_WIN_POS_NONE);
        gtk_window_move(window, s.x, s.y);
    }
    if ((flags & kMaximized) && s.maximized) gtk_window_maximize(window);
    if ((flags & kFullscreen) && s.fullscreen) gtk_window_fullscreen(window);
    // A window saved hidden is not hidden again: it would stay out of the user's reach.
    if ((flags & kVisible) && s.visible) gtk_widget_show(GTK_WIDGET(window));
}

class WindowStatePlugin final : public Plugin {
public:
    std::string name() const override { return "window-state"; }

    // Passes on the error when there is no configuration folder, before any command is registered,
    // so the commands never meet an empty file_.
    Status initialize(GtkApp& app) override {
        auto folder = app.paths().app_config_dir();
        if (!folder) return fail(folder);
        file_ = std::make_unique<WindowStateFile>(*folder / kWindowStateFile);
        file_->load();
        add_commands(app);
        return {};
    }

    // Restores first and connects the handlers afterwards, so that applying the saved state is not
    // itself observed. A window with no saved state stays as it was built.
    void on_window(GtkApp&, std::string_view label, GtkWindow* window) override {
        if (const WindowState* saved = file_->find(window_state_key(label)))
            apply(window, *saved, state_flags::kAll);
        // One Watch serves all the handlers. The configure-event connection owns it and frees it
        // with its closure; the other four only borrow the pointer.
        Watch* watch = CallbackData<Watch>::make(Watch{this, std::string(label)});
        // The event handlers run before the window's own, which ends a configure event's emission.
        g_signal_connect_data(window, "configure-event", G_CALLBACK(&on_event_cb), watch,
                              &CallbackData<Watch>::free_closure, GConnectFlags{});
        g_signal_connect(window, "window-state-event", G_CALLBACK(&on_event_cb), watch);
        // By the time this handler runs, the visible flag that observe() reads already has its new
        // value.
        g_signal_connect_after(window, "show", G_CALLBACK(&on_widget_cb), watch);
        g_signal_connect_after(window, "hide", G_CALLBACK(&on_widget_cb), watch);
        g_signal_connect_after(window, "notify::decorated", G_CALLBACK(&on_notify_cb), watch);
        // Until the window is shown, its state is the one it was built with.
        WindowState built;
        // Read after apply(), so a restored size is already part of the starting state.
        gtk_window_get_size(window, &built.width, &built.height);
        gtk_window_get_position(window, &built.x, &built.y);
        built.decorated = gtk_window_get_decorated(window);
        built.visible = false;
        // Replaces an entry left under the same label, so a reused label does not begin with an
        // older window's state.
        seen_.insert_or_assign(std::string(label), built);
    }

    void on_run_event(GtkApp& app, const RunEvent& event) override {
        if (event.kind == RunEvent::Kind::window_destroyed) {
            // The window can no longer be asked at this point, so the last observed state is what
            // gets saved.
            auto it = seen_.find(event.label);
            if (it == seen_.end()) return;
            file_->update(window_state_key(event.label), it->second, state_flags::kAll);
            // Erased only after update() has read the entry; without it, the exit event would
            // write the closed window's state again.
            seen_.erase(it);
            report(file_->save());
        } else if (event.kind == RunEvent::Kind::exit) {
            report(save_open_windows(app, state_flags::kAll));
        }
    }

private:
    struct Watch {
        // A plain pointer: the plugin must live as long as the windows it watches.
        WindowStatePlugin* plugin;
        // A copy, since the view passed to on_window() need not outlive that call.
        std::string label;
    };

    static gboolean on_event_cb(GtkWidget* widget, GdkEvent*, gpointer watch) {
        on_widget_cb(widget, watch);
        // FALSE lets the event go on to GTK's own handling, which the window needs to follow its
        // new size and state.
        return FALSE;
    }
    static void on_notify_cb(GObject* object, GParamSpec*, gpointer watch) {
        on_widget_cb(GTK_WIDGET(object), watch);
    }
    static void on_widget_cb(GtkWidget* widget, gpointer watch) {
        // A window being destroyed is hidden first; that is not a state to keep.
        if (gtk_widget_in_destruction(widget)) return;
        const Watch& w = CallbackData<Watch>::of(watch);
        at_boundary("window state", [&] { w.plugin->observe(w.label, GTK_WINDOW(widget)); });
    }

    // Records the current state of a window that is still open. Size and position count only
    // while it is shown in its normal state, so that a maximized window keeps the geometry it
    // goes back to (an unmapped window reports where it would be placed, not where it was).
    void observe(std::string_view label, GtkWindow* window) {
        // The map's transparent comparison lets a string_view be looked up without building a
        // string.
        auto it = seen_.find(label);
        if (it == seen_.end()) return;
        WindowState now = it->second;
        gtk_window_get_size(window, &now.width, &now.height);
        gtk_window_get_position(window, &now.x, &now.y);
        const GdkWindowState state = gdk_state(window);
        now.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        now.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        now.visible = gtk_widget_get_visible(GTK_WIDGET(window));
        now.decorated = gtk_window_get_decorated(window);
        std::uint32_t flags = state_flags::kAll;
        // If an 800 by 600 window is maximized to 1920 by 1080, `now` holds the large size, but
        // without these flags the entry keeps 800 by 600.
        if (state & kOutsideNormal) flags &= ~(state_flags::kSize | state_flags::kPosition);
        // A withdrawn window's state bits do not tell whether it was maximized or fullscreen, so
        // the values from when it was shown are kept.
        if (state & GDK_WINDOW_STATE_WITHDRAWN)
            flags &= ~(state_flags::kMaximized | state_flags::kFullscreen);
        it->second.take(now, flags);
    }

    // Observes each open window once more before writing. `flags` limits what goes into the file,
    // not what is observed.
    Status save_open_windows(GtkApp& app, std::uint32_t flags) {
        for (auto& [label, state] : seen_) {
            // observe() changes the entry in place and neither adds nor removes any, so the loop
            // stays valid and `state` already holds the fresh values below.
            if (GtkWindow* window = app.gtk_window(label)) observe(label, window);
            // Labels that share a key are written in the map's text order and the last one
            // prevails, so "tab-2" comes after "tab-10".
            file_->update(window_state_key(label), state, flags);
        }
        return file_->save();
    }

    // The run events have no caller to answer, so a failed save is printed and the application
    // carries on; the save command returns the error to the page instead.
    static void report(const Status& saved) {
        if (!saved) std::fprintf(stderr, "window state: %s\n", saved.error().c_str());
    }

    void add_commands(GtkApp& app) {
        app.router().plugin_commands().add(plugin_command_name("window-state", "filename"),
                                           Runs::main, [](Invocation&) -> LaterWork {
                                               return [](const Answer& answer) {
                                                   answer(Json(kWindowStateFile));
                                               };
                                           });
        app.router().plugin_commands().add(plugin_command_name("window-state", "save_window_state"),
                                           Runs::main, [this, &app](Invocation& inv) -> LaterWork {
                                               // Bits outside kAll are dropped without an error.
                                               const std::uint32_t flags =
                                                   inv.u32("flags") & state_flags::kAll;
                                               return [this, &app, flags](const Answer& answer) {
                                                   answer(to_reply(save_open_windows(app, flags)));
                                               };
                                           });
        app.router().plugin_commands().add(
            plugin_command_name("window-state", "restore_state"), Runs::main,
            [this, &app](Invocation& inv) -> LaterWork {
                // Unlike the window commands, this one does not fall back to the calling window.
                const std::string label = inv.string("label");
                const std::uint32_t flags = inv.u32("flags") & state_flags::kAll;
                return [this, &app, label, flags](const Answer& answer) {
                    GtkWindow* window = app.gtk_window(label);
                    if (window == nullptr) return answer(error("no window labelled " + label));
                    // Having nothing saved is not an error: the window is left alone and the
                    // answer is null as well.
                    if (const WindowState* saved = file_->find(window_state_key(label)))
                        apply(window, *saved, flags);
                    answer(Json(nullptr));
                };
            });
    }

    // Null until initialize() has found the configuration folder.
    std::unique_ptr<WindowStateFile> file_;
    // The last state seen of each open window, by label.
    std::map<std::string, WindowState, std::less<>> seen_;
};

} // namespace

std::unique_ptr<Plugin> make_window_state_plugin() {
    return std::make_unique<WindowStatePlugin>();
}

} // namespace vexil
