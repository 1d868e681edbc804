// A plugin of the window layer: registered on the builder in order, initialised in that order
// when the application is built, and told about each window and web view as it is created and
// about every run event. Every member is called on the main thread.
#pragma once

#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/result.hpp"
#include "framework/run_event.hpp"

namespace vexil {

class GtkApp;

class Plugin {
public:
    virtual ~Plugin() = default;

    virtual std::string name() const = 0;

    // Called once while the application is built, before any window exists. A plugin adds its
    // commands here (app.router().plugin_commands()). An error fails the build.
    virtual Status initialize(GtkApp& app) {
        (void)app;
        return {};
    }

    // Called for each new window before it is shown, and for its web view before its page loads.
    virtual void on_window(GtkApp& app, std::string_view label, GtkWindow* window) {
        (void)app, (void)label, (void)window;
    }
    virtual void on_web_view(GtkApp& app, std::string_view label, WebKitWebView* view) {
        (void)app, (void)label, (void)view;
    }

    // Called when a page of window `label` asks for an address outside the application's origin,
    // to show it in the window or in a new web view; the window refuses both and stays where it
    // is. Returns true when the plugin took the address; the first plugin that does ends it.
    virtual bool on_outside_address(GtkApp& app, std::string_view label, const std::string& url) {
        (void)app, (void)label, (void)url;
        return false;
    }

    // Called for every run event after the application's run-event handler.
    virtual void on_run_event(GtkApp& app, const RunEvent& event) { (void)app, (void)event; }

    // Called when the process is about to end or restart, after the event loop.
    virtual void shutdown(GtkApp& app) { (void)app; }
};

} // namespace vexil
