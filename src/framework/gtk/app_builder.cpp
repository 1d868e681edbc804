/*
 * Gathers the parts of an application through chained setters and hands them to a new GtkApp in
 * build(). The setters only store, so no plugin is initialised before then. build() moves the
 * config, the handlers and the plugins out, which makes a builder good for one application.
 */
#include "framework/gtk/app_builder.hpp"

#include <gtk/gtk.h>

#include "framework/event_commands.hpp"
#include "framework/gtk/window_commands.hpp"
#include "framework/unsupported_commands.hpp"

namespace vexil {

AppBuilder::AppBuilder(AppConfig config) : config_(std::move(config)) {}

AppBuilder& AppBuilder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

AppBuilder& AppBuilder::access_check(AccessCheck check) {
    access_check_ = std::move(check);
    return *this;
}

AppBuilder& AppBuilder::setup(std::function<void(AppHandle&)> hook) {
    setup_ = std::move(hook);
    return *this;
}

Result<std::shared_ptr<GtkApp>> AppBuilder::build(Runtime& runtime) {
    // Unlike gtk_init(), this returns on failure instead of ending the process, and nothing has
    // been moved out of the builder yet.
    if (!gtk_init_check(nullptr, nullptr)) return error("cannot open the display");
    auto app = std::make_shared<GtkApp>(std::move(config_), runtime, state_);
    app->router().set_command_handler(std::move(handler_));
    app->router().set_access_check(std::move(access_check_));
    add_event_commands(app->router().plugin_commands(), app->listeners());
    add_window_commands(*app);
    add_unsupported_commands(app->router().plugin_commands());
    app->set_setup(std::move(setup_));
    // All plugins are in the app before initialize_plugins() starts.
    for (auto& plugin : plugins_)
        app->add_plugin(std::move(plugin));
    plugins_.clear();
    Status initialized = app->initialize_plugins();
    if (!initialized) return fail(initialized);
    return app;
}

} // namespace vexil
