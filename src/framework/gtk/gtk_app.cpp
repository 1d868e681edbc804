/*
 * Runs the windows and their pages on the GTK main loop. build_window makes a Window record whose
 * raw address is the user data of its signal handlers, so the record must outlive those
 * connections. Other threads read labels and page generations from mirror_, a locked copy of what
 * windows_ holds, and hand work over through queue_ or, when they need the outcome, on_main. Each
 * committed page raises its window's generation, and work tied to an older one is dropped. An exit
 * passes through handle_exit_request, which asks the handlers before it ends the loop in run().
 */
#include "framework/gtk/gtk_app.hpp"

#include <algorithm>
#include <future>

#include "base/big_endian.hpp"
#include "base/boundary.hpp"
#include "base/random.hpp"
#include "framework/gtk/file_drop.hpp"
#include "framework/gtk/gtk_channel.hpp"
#include "framework/gtk/navigation_policy.hpp"
#include "framework/gtk/restart.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/gtk/webkit_compat.hpp"
#include "framework/gtk/zoom_keys.hpp"

namespace vexil {

// Held by unique_ptr in windows_, so the address given to the signal handlers stays the same when
// the vector grows or erases.
struct GtkApp::Window {
    GtkApp* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::uint64_t generation = 0;
};

namespace {

// 16 random bytes as four big-endian 32-bit numbers in the Z85 alphabet: 20 characters.
std::string new_invoke_key() {
    static constexpr char kZ85[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   ".-:+=^!/*?&<>()[]{}@%$#";
    std::uint8_t bytes[16];
    random_bytes(bytes, sizeof bytes);
    std::string key;
    for (std::size_t word = 0; word < 4; ++word) {
        std::uint32_t value = read_be32(bytes, word * 4);
        char chunk[5];
        // The remainder is the lowest digit, so the chunk fills from its end: 86 leaves 1, then 1,
        // then zeros, giving "00011". Five digits suffice because 85^5 is 4437053125, more than
        // 2^32.
        for (int i = 4; i >= 0; --i) {
            chunk[i] = kZ85[value % 85];
            value /= 85;
        }
        key.append(chunk, 5);
    }
    return key;
}

// Gives the window a well-formed icon.
void apply_icon(GtkWindow* window, const RgbaImage& icon) {
    // g_bytes_new copies the pixels, so the pixbuf does not depend on icon after the call. Rows
    // are packed at 4 bytes a pixel: a width of 32 gives a row stride of 128.
    g_autoptr(GBytes) bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
    gtk_window_set_icon(window, pixbuf);
}

} // namespace

// The base class is initialised before the members, so config.identifier is read before config is
// moved into config_.
GtkApp::GtkApp(AppConfig config, Runtime& runtime, std::shared_ptr<StateRegistry> state)
    : WindowedApp(config.identifier, runtime, std::move(state)), config_(std::move(config)),
      invoke_key_(new_invoke_key()) {
    context_.reset(make_web_context(*this));
}

GtkApp::~GtkApp() {
    // Windows still open when the application goes (the event loop ended with them) would call
    // into this object from their handlers on the next main-loop turn: they are cut loose and
    // destroyed without being reported.
    for (auto& w : windows_) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
        g_signal_handlers_disconnect_by_data(w->view, w.get());
        // These handlers are matched by the view as their data, and their manager is reached
        // through it, so this precedes the destroy.
        g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(w->view),
                                             w->view);
        gtk_widget_destroy(w->window);
    }
}

void GtkApp::add_plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
}

Status GtkApp::initialize_plugins() {
    for (auto& plugin : plugins_) {
        Status s = plugin->initialize(*this);
        if (!s) return error("plugin " + plugin->name() + ": " + s.error());
    }
    return {};
}

void GtkApp::offer_outside_address(std::string_view label, const std::string& url) {
    for (auto& plugin : plugins_)
        if (plugin->on_outside_address(*this, label, url)) return;
}

int GtkApp::run(RunEventHandler on_run_event) {
    on_run_event_ = std::move(on_run_event);
    for (const WindowOptions& options : config_.windows) {
        Status s = build_window(options);
        if (!s) std::fprintf(stderr, "window %s: %s\n", options.label.c_str(), s.error().c_str());
    }
    if (setup_) setup_(*this);
    // An exit that went ahead during setup has set quit_ without calling gtk_main_quit. Entering
    // the loop now would leave no way out, since handle_exit_request ignores later requests.
    if (!quit_) {
        running_ = true;
        gtk_main();
        running_ = false;
    }
    // Set before the exit event so that on_main turns other threads away from here on, while
    // handlers and plugins on the main thread still get their calls run directly.
    ended_ = true;
    RunEvent ended;
    ended.kind = RunEvent::Kind::exit;
    ended.code = exit_code_;
    deliver(ended);
    for (auto& plugin : plugins_)
        plugin->shutdown(*this);
    if (exit_code_ != kRestartExitCode) return exit_code_;
    Status restarted = restart_process();
    if (!restarted) {
        std::fprintf(stderr, "restart failed: %s\n", restarted.error().c_str());
        return 1;
    }
    return 0;
}

Status GtkApp::on_main(std::function<Status()> fn) {
    // Waiting on the main thread would block the one thread that empties the queue, so fn runs in
    // place.
    if (queue_.on_main_thread()) return fn();
    if (ended_) return error("the application has ended");
    auto promise = std::make_shared<std::promise<Status>>();
    auto future = promise->get_future();
    queue_.post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return error("the application has ended");
    }
}

Status GtkApp::open_window(const WindowOptions& options) {
    return on_main([this, options] { return build_window(options); });
}

Status GtkApp::build_window(const WindowOptions& options) {
    // Labels are the key for find, mirror_ and listeners_, so two open windows must not share one.
    if (find(options.label) != nullptr)
        return error("a window labelled " + options.label + " already exists");
    auto w = std::make_unique<Window>();
    w->app = this;
    w->label = options.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
    if (options.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_inner_size->width;
        geometry.min_height = options.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (config_.default_icon.well_formed()) apply_icon(window, config_.default_icon);
    if (options.position)
        gtk_window_move(window, static_cast<int>(options.position->x),
                        static_cast<int>(options.position->y));
    else
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    w->view = make_web_view(*this);
    install_navigation_policy(*this, w->view);
    if (options.zoom_hotkeys) install_zoom_keys(w->view);
    if (options.drag_drop) install_file_drop(*this, w->view);
    if (options.background) {
        const ColourRgba& c = *options.background;
        const GdkRGBA colour{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
        webkit_web_view_set_background_color(w->view, &colour);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkApp::on_destroy_cb), w.get());
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&GtkApp::on_load_changed_cb), w.get());

    Window* raw = w.get();
    windows_.push_back(std::move(w));
    {
        // Entered before the plugins are called, so page_generation already knows the label; 0
        // means no page has committed yet.
        std::lock_guard lock(mirror_mutex_);
        mirror_.emplace_back(raw->label, 0);
    }
    for (auto& plugin : plugins_)
        plugin->on_window(*this, raw->label, window);
    for (auto& plugin : plugins_)
        plugin->on_web_view(*this, raw->label, raw->view);

    // Loaded after the policy, the load handler and the plugins' hooks are in place, so that they
    // cover the first page too.
    const std::string uri = app_origin(config_) + "/" + options.page;
    webkit_web_view_load_uri(raw->view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (options.visible) gtk_widget_show(raw->window);
    // gtk_window_present would also show a hidden window, so focus is honoured only for a visible
    // one.
    if (options.focus && options.visible) gtk_window_present(window);
    return {};
}

void GtkApp::on_destroy_cb(GtkWidget*, gpointer window) {
    auto* w = static_cast<Window*>(window);
    at_boundary("window destroyed", [&] { w->app->window_destroyed(w); });
}

void GtkApp::on_load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    // Commit is when the new page replaces the old one; a load that is only starting leaves the
    // old page and its listeners in place.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<Window*>(window);
    at_boundary("page committed", [&] {
        // From here page_view refuses the old number: a message queued for generation 1 finds 2
        // and is dropped, even if its sender read 1 from mirror_ just before the update below.
        ++w->generation;
        // The new page has registered no listener yet and sends no piece of an older body.
        w->app->listeners_.forget(w->label);
        w->app->body_pieces_.forget(w->label);
        std::lock_guard lock(w->app->mirror_mutex_);
        for (auto& entry : w->app->mirror_)
            if (entry.first == w->label) entry.second = w->generation;
    });
}

void GtkApp::window_destroyed(Window* window) {
    auto it = std::find_if(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.get() == window; });
    if (it == windows_.end()) return;
    // Taken out before anything is told, so handlers no longer find the window, while gone keeps
    // the label alive until the method ends.
    std::unique_ptr<Window> gone = std::move(*it);
    windows_.erase(it);
    {
        std::lock_guard lock(mirror_mutex_);
        std::erase_if(mirror_, [&](const auto& entry) { return entry.first == gone->label; });
    }
    listeners_.forget(gone->label);
    body_pieces_.forget(gone->label);
    RunEvent destroyed;
    destroyed.kind = RunEvent::Kind::window_destroyed;
    destroyed.label = gone->label;
    deliver(destroyed);
    // Tested after the handlers have run: one that opened a new window keeps the application
    // going. The missing code tells this request from a call of exit().
    if (windows_.empty() && !quit_) handle_exit_request(std::nullopt);
}

GtkApp::Window* GtkApp::find(std::string_view label) {
    for (auto& w : windows_)
        if (w->label == label) return w.get();
    return nullptr;
}

WebKitWebView* GtkApp::web_view(std::string_view label) {
    Window* w = find(label);
    return w ? w->view : nullptr;
}

GtkWindow* GtkApp::gtk_window(std::string_view label) {
    Window* w = find(label);
    return w ? GTK_WINDOW(w->window) : nullptr;
}

std::string GtkApp::label_of(WebKitWebView* view) {
    for (auto& w : windows_)
        if (w->view == view) return w->label;
    return {};
}

std::vector<std::string> GtkApp::window_labels() {
    std::lock_guard lock(mirror_mutex_);
    std::vector<std::string> labels;
    for (const auto& entry : mirror_)
        labels.push_back(entry.first);
    return labels;
}

std::optional<std::uint64_t> GtkApp::page_generation(std::string_view label) {
    std::lock_guard lock(mirror_mutex_);
    for (const auto& entry : mirror_)
        if (entry.first == label) return entry.second;
    return std::nullopt;
}

Status GtkApp::on_window(std::string_view label, std::function<void(Window&)> fn) {
    return on_main([this, label = std::string(label), fn = std::move(fn)]() -> Status {
        Window* w = find(label);
        if (w == nullptr) return no_window(label);
        fn(*w);
        return {};
    });
}

Status GtkApp::act(std::string_view label, const WindowAction& action) {
    return on_window(label, [&action](Window& w) {
        GtkWindow* window = GTK_WINDOW(w.window);
        switch (action.kind) {
        case WindowAction::Kind::show: gtk_widget_show(w.window); break;
        case WindowAction::Kind::unminimize: gtk_window_deiconify(window); break;
        case WindowAction::Kind::focus: gtk_window_present(window); break;
        case WindowAction::Kind::destroy:
            // The destroy handler removes the window and reports it as a run event.
            gtk_widget_destroy(w.window);
            // The destroy signal is emitted inside the call above, and window_destroyed frees the
            // record that w refers to, so w must not be used from here on.
            break;
        case WindowAction::Kind::set_icon: apply_icon(window, *action.icon); break;
        }
    });
}

WebKitWebView* GtkApp::page_view(std::string_view label, std::optional<std::uint64_t> generation) {
    Window* w = find(label);
    // Without a generation, whichever page is shown will do; with one, a window at 3 asked for 2
    // gives null, just like a window that is gone.
    return w == nullptr || (generation && *generation != w->generation) ? nullptr : w->view;
}

void GtkApp::run_script(std::string_view label, const std::string& script,
                        std::optional<std::uint64_t> generation) {
    if (WebKitWebView* view = page_view(label, generation))
        compat::run_script(view, script.data(), static_cast<gssize>(script.size()));
}

void GtkApp::send_to_page(std::string_view label, const PageMessage& message,
                          std::optional<std::uint64_t> generation) {
    if (WebKitWebView* view = page_view(label, generation)) vexil::send_to_page(view, message);
}

Status GtkApp::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    if (!page_generation(label)) return no_window(label);
    if (ended_) return error("the application has ended");
    // A page that does not listen for the event counts as a success, and the cost of building the
    // script is saved.
    if (!listeners_.listening(label, event)) return {};
    std::string script = event_script(event, payload);
    // The label is copied because the lambda may outlive the caller's string. No generation goes
    // along, so the script runs in whichever page the window then shows.
    queue_.run([this, label = std::string(label), script = std::move(script)] {
        run_script(label, script);
    });
    return {};
}

Result<std::shared_ptr<Channel>> GtkApp::open_channel(std::string_view label, std::uint32_t id) {
    auto generation = page_generation(label);
    if (!generation) return no_window(label);
    // The weak reference keeps the channel from holding the application alive; the generation ties
    // it to the present page.
    return std::shared_ptr<Channel>(
        std::make_shared<GtkChannel>(weak_from_this(), std::string(label), *generation, id));
}

void GtkApp::exit(int code) {
    queue_.run([this, code] { handle_exit_request(code); });
}

void GtkApp::handle_exit_request(std::optional<int> code) {
    if (quit_) return;
    RunEvent request;
    request.code = code;
    deliver(request);
    // A refusal returns before quit_ or the exit code is touched, so a later request is put to the
    // handlers afresh.
    if (!request.exit_goes_ahead()) return;
    quit_ = true;
    exit_code_ = code.value_or(0);
    if (running_) gtk_main_quit();
}

// The same event object goes to the application's handler and then to the plugins, so a later one
// sees what an earlier one set.
void GtkApp::deliver(RunEvent& event) {
    if (on_run_event_) on_run_event_(*this, event);
    for (auto& plugin : plugins_)
        plugin->on_run_event(*this, event);
}

} // namespace vexil
