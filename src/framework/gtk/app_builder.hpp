// Assembles an application on GTK: plugins in the order they are added, managed state, the
// command handler, the access check, the setup hook. build() initialises GTK and the plugins;
// the caller then hands the main thread to GtkApp::run(). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/runtime.hpp"
#include "framework/app_config.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/plugin.hpp"
#include "framework/ipc_router.hpp"

namespace vexil {

class AppBuilder {
public:
    explicit AppBuilder(AppConfig config);

    AppBuilder& plugin(std::unique_ptr<Plugin> plugin);
    // Registers the managed state on this registry before build().
    StateRegistry& state() { return *state_; }
    AppBuilder& command_handler(CommandHandler handler);
    AppBuilder& access_check(AccessCheck check);
    // Called once on the main thread, after the configured windows ("main") exist.
    AppBuilder& setup(std::function<void(AppHandle&)> hook);

    // Initialises GTK, creates the application and initialises the plugins in their order.
    // Fails when there is no display or a plugin fails. A plugin may end the process here (a
    // second instance hands over and exits).
    Result<std::shared_ptr<GtkApp>> build(Runtime& runtime);

private:
    AppConfig config_;
    std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandHandler handler_;
    AccessCheck access_check_;
    std::function<void(AppHandle&)> setup_;
};

} // namespace vexil
