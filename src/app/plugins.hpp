// The program's window-layer plugins, in their order of registration: single-instance,
// window-state, linux-media, updater (only when configured), dialog, fs, store, opener,
// clipboard-manager, os, process. The framework adds its own built-in ones after these.
#pragma once

#include "config/app_context.hpp"
#include "framework/gtk/app_builder.hpp"

namespace vexil::app {

void add_plugins(AppBuilder& builder, const AppConfig& config, const config::AppContext& context);

} // namespace vexil::app
