// What a command may ask of the application it runs in: events to the pages, the managed
// state, the path resolver and the async runtime. The window layer implements it on GTK; the
// headless runner and the tests implement it without a display. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"
#include "base/state_registry.hpp"

namespace vexil {

class Runtime;

// An image of 8-bit RGBA pixels, rows packed without padding (width * 4 bytes a row).
struct RgbaImage {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Sends an event to the window with this label; fails when there is no such window or the
    // event could not be delivered.
    virtual Status emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

    // Sends an event to every window; failures are ignored.
    virtual void emit_all(std::string_view event, const Json& payload) = 0;

    // The labels of the open webview windows.
    virtual std::vector<std::string> window_labels() = 0;

    // Unminimizes, shows and focuses the window with this label, in that order; each failure
    // is ignored, and a label without a window does nothing.
    virtual void present_window(std::string_view label) = 0;

    // Sets the icon of the window with this label; fails when there is no such window or the
    // icon cannot be set.
    virtual Status set_window_icon(std::string_view label, const RgbaImage& icon) = 0;

    // Runs fn on the main (event loop) thread: at once when called there, else queued.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Asks the application to exit with this code. The request reaches the run-event handler,
    // which may hold it back.
    virtual void exit(int code) = 0;

    virtual StateRegistry& state() = 0;
    virtual const PathResolver& paths() const = 0;
    virtual Runtime& runtime() = 0;
};

} // namespace vexil
