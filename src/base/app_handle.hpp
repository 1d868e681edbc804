// What a command may ask of the application it runs in: windows by label, events to the pages,
// channels, exit and restart, the managed state, the path resolver and the async runtime. The
// window layer implements it on GTK; the headless runner and the tests implement it without a
// display. Every member is thread-safe: window operations asked for on another thread are carried
// to the main thread, and the caller waits for their outcome.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"
#include "base/state_registry.hpp"

namespace vexil {

class Runtime;

// The exit code that asks for a restart; an exit request carrying it cannot be held back.
inline constexpr int kRestartExitCode = 2147483647;

struct WindowSize {
    int width = 0;
    int height = 0;
};

struct WindowPosition {
    double x = 0;
    double y = 0;
};

// A colour as red, green, blue and alpha bytes.
struct ColourRgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

// How to build a window. The page is a path of the application's own origin with an optional
// query ("index.html", "index.html?doc=1"), never an outside address.
struct WindowOptions {
    std::string label;
    std::string page = "index.html";
    std::string title;
    WindowSize inner_size{800, 600};
    std::optional<WindowSize> min_inner_size;
    // None: the window is centred.
    std::optional<WindowPosition> position;
    bool focus = true;
    bool visible = true;
    // Shown where the page has not painted yet; none: the web engine's own (white).
    std::optional<ColourRgba> background;
    // Ctrl with +, - and 0 zooms the window's web view.
    bool zoom_hotkeys = false;
    // Files dropped onto the window from outside reach its page as drag events.
    bool drag_drop = true;
};

// A window icon: width * height pixels, 4 bytes each (R, G, B, A), rows top to bottom.
struct RgbaImage {
    int width = 0;
    int height = 0;
    Bytes pixels;

    // Whether there are exactly width * height pixels of 4 bytes, and at least one.
    bool well_formed() const {
        return width > 0 && height > 0 &&
               pixels.size() ==
                   static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    }
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The window operations below answer "not supported by this application" unless the
    // application has windows (the window layer and the headless application do).

    // Builds a window with one web view on the application's page. Fails when the label is in use
    // or the window cannot be built.
    virtual Status open_window(const WindowOptions& options) {
        (void)options;
        return unsupported();
    }

    // The labels of the open webview windows, in the order they were opened.
    virtual std::vector<std::string> window_labels() = 0;
    bool has_window(std::string_view label) {
        for (const std::string& l : window_labels())
            if (l == label) return true;
        return false;
    }

    // Each fails when there is no window with this label.
    virtual Status show_window(std::string_view label) { return unsupported(label); }
    virtual Status unminimize_window(std::string_view label) { return unsupported(label); }
    virtual Status focus_window(std::string_view label) { return unsupported(label); }
    // Unminimizes, shows and focuses the window with this label, in that order; each failure
    // is ignored, and a label without a window does nothing.
    virtual void present_window(std::string_view label) {
        (void)unminimize_window(label);
        (void)show_window(label);
        (void)focus_window(label);
    }
    // Destroys the window at once, without a close request to its page.
    virtual Status destroy_window(std::string_view label) { return unsupported(label); }
    virtual Status set_window_icon(std::string_view label, const RgbaImage& icon) {
        (void)icon;
        return unsupported(label);
    }

    // Sends an event to the window with this label; fails when there is no such window or the
    // event could not be delivered.
    virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;
    // Sends an event to every window; failures are ignored.
    virtual void emit_all(std::string_view event, const Json& payload) = 0;

    // The channel that the page of window `label` passed as argument text "__CHANNEL__:N".
    virtual Result<std::shared_ptr<Channel>> channel(std::string_view label,
                                                     std::string_view argument) {
        (void)argument;
        return unsupported(label);
    }

    // Runs fn on the main (event loop) thread: at once when called there, else queued in order.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Asks the application to exit with this code. The request reaches the run-event handler,
    // which may hold it back (not a kRestartExitCode request).
    virtual void exit(int code) = 0;
    // Ends the application and starts the program again with the same arguments.
    virtual void restart() { exit(kRestartExitCode); }

    virtual StateRegistry& state() = 0;
    virtual const PathResolver& paths() const = 0;
    virtual Runtime& runtime() = 0;

private:
    static Error unsupported(std::string_view label = {}) {
        (void)label;
        return error("not supported by this application");
    }
};

} // namespace vexil
