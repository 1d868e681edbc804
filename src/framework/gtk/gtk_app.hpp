// The application on GTK 3 and WebKitGTK: the event loop on the main thread, windows with one
// web view each looked up by label, the application's scheme and the command bridge, events,
// channels, run events, exit and restart. The AppHandle members are thread-safe (work for GTK is
// carried to the main thread); the members below marked "main thread" are not.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app_config.hpp"
#include "framework/event_listeners.hpp"
#include "framework/gtk/body_pieces.hpp"
#include "framework/gtk/main_queue.hpp"
#include "framework/gtk/plugin.hpp"
#include "framework/gtk/web_context.hpp"
#include "framework/ipc_router.hpp"
#include "framework/run_event.hpp"
#include "framework/windowed_app.hpp"
#include "glib/g_object_ptr.hpp"

namespace vexil {

class GtkApp final : public WindowedApp, public std::enable_shared_from_this<GtkApp> {
public:
    // Use AppBuilder. Main thread, after gtk_init.
    GtkApp(AppConfig config, Runtime& runtime, std::shared_ptr<StateRegistry> state);
    ~GtkApp() override;

    // Main thread: opens the configured windows, calls setup, runs the event loop until an exit
    // goes ahead, and returns the exit code. A restart starts the program again and returns 0.
    int run(RunEventHandler on_run_event);
    // Main thread, before run(): called once after the configured windows exist.
    void set_setup(std::function<void(AppHandle&)> setup) { setup_ = std::move(setup); }

    Status open_window(const WindowOptions& options) override;
    std::vector<std::string> window_labels() override;
    Status emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    void run_on_main(std::function<void()> fn) override { queue_.run(std::move(fn)); }
    void exit(int code) override;

    const AppConfig& config() const { return config_; }
    // Set up before run(); routing is thread-safe afterwards.
    IpcRouter& router() { return router_; }
    // The key that the injected script sends with every call.
    const std::string& invoke_key() const { return invoke_key_; }
    MainQueue& main_queue() { return queue_; }
    // Thread-safe: the events each window's page listens to; emit_to delivers only those.
    EventListeners& listeners() { return listeners_; }
    // Thread-safe: the raw bodies whose pieces are still arriving, dropped with their page.
    BodyPieces& body_pieces() { return body_pieces_; }

    // Main thread: plugins, in the order they were registered.
    void add_plugin(std::unique_ptr<Plugin> plugin);
    Status initialize_plugins();
    // Main thread: offers an address outside the application's origin that a page of window
    // `label` asked for to the plugins, in their order, until one takes it.
    void offer_outside_address(std::string_view label, const std::string& url);
    // Main thread: the web view and window of a label, or null.
    WebKitWebView* web_view(std::string_view label);
    GtkWindow* gtk_window(std::string_view label);
    // Main thread: the label of a web view of this application, or "".
    std::string label_of(WebKitWebView* view);
    WebKitWebContext* web_context() { return context_.get(); }

    // Thread-safe: the page generation of a window (it grows with every page load), or none
    // when the window is gone.
    std::optional<std::uint64_t> page_generation(std::string_view label);
    // Main thread: runs script in the page of window `label` when its page generation is still
    // `generation` (any generation when none).
    void run_script(std::string_view label, const std::string& script,
                    std::optional<std::uint64_t> generation = std::nullopt);
    // Main thread: the same for a message to the page.
    void send_to_page(std::string_view label, const PageMessage& message,
                      std::optional<std::uint64_t> generation);

private:
    struct Window;
    static void on_destroy_cb(GtkWidget* widget, gpointer window);
    static void on_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer window);

    Status act(std::string_view label, const WindowAction& action) override;
    Result<std::shared_ptr<Channel>> open_channel(std::string_view label,
                                                  std::uint32_t id) override;

    // Main thread.
    Status build_window(const WindowOptions& options);
    void window_destroyed(Window* window);
    void handle_exit_request(std::optional<int> code);
    void deliver(RunEvent& event);
    Window* find(std::string_view label);
    // The web view of window `label` while its page generation is `generation` (any when none).
    WebKitWebView* page_view(std::string_view label, std::optional<std::uint64_t> generation);
    // Runs fn on the main thread and waits for its outcome.
    Status on_main(std::function<Status()> fn);
    // Runs fn on the window `label` on the main thread; fails when there is no such window.
    Status on_window(std::string_view label, std::function<void(Window&)> fn);

    AppConfig config_;
    std::function<void(AppHandle&)> setup_;
    IpcRouter router_;
    EventListeners listeners_;
    BodyPieces body_pieces_;
    MainQueue queue_;
    std::string invoke_key_;
    // Dropped after the windows that use it.
    GObjectPtr<WebKitWebContext> context_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    RunEventHandler on_run_event_;

    // Main thread only.
    std::vector<std::unique_ptr<Window>> windows_;
    bool running_ = false;
    bool quit_ = false;
    int exit_code_ = 0;

    // The labels and page generations of the open windows, for other threads. Lock order: the
    // innermost lock; callers copy what they need and call out after letting go, so code that
    // holds a lock of its own (the quit gate's) must not ask for the windows meanwhile.
    std::mutex mirror_mutex_;
    std::vector<std::pair<std::string, std::uint64_t>> mirror_; // guarded by mirror_mutex_
    // Set once the event loop has ended; work for the main thread is refused from then on.
    std::atomic<bool> ended_{false};
};

} // namespace vexil
