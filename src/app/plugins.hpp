// The program's window-layer plugins, in their order of registration: single-instance,
// window-state, linux-media, updater (only when configured), dialog, fs, store, opener,
// clipboard-manager, os, process. The framework adds its own built-in ones after these.
#pragma once

#include "config/app_context.hpp"
#include "framework/gtk/app_builder.hpp"

#include <string>
#include <vector>

namespace vexil::app {

void add_plugins(AppBuilder& builder, const AppConfig& config, const config::AppContext& context);

// What the single-instance plugin calls in the running instance, on the main thread, when the
// program is started again: argv is the second process's whole argument list (argv[0] first),
// cwd its working folder. Its files and links go to the page and "main" comes forward.
void on_second_launch(AppHandle& app, const std::vector<std::string>& argv, const std::string& cwd);

} // namespace vexil::app
