// The "window-state" plugin: keeps each window's size, position, maximized, visible, decorated
// and fullscreen state in ".window-state.json" in the application's configuration folder. A
// window's state is restored when the window is built and saved when it goes and when the
// application exits; windows labelled "tab-…" share the key "tab". Its commands:
//   "plugin:window-state|filename" -> the file's name
//   "plugin:window-state|save_window_state" {flags} saves every open window's state
//   "plugin:window-state|restore_state" {label, flags} applies the saved state to that window.
// Main thread only.
#pragma once

#include "framework/gtk/plugin.hpp"

#include <memory>

namespace vexil {

inline constexpr const char* kWindowStateFile = ".window-state.json";

std::unique_ptr<Plugin> make_window_state_plugin();

} // namespace vexil
