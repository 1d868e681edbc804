// The "dialog" plugin: GTK file choosers and message dialogs, held over the calling window and
// answered when the user closes them. Its commands:
//   "plugin:dialog|open" {options: {title?, defaultPath?, filters?: [{name, extensions}],
//       multiple?, directory?, canCreateDirectories?}} -> the chosen path, a list of paths when
//       multiple, or null when cancelled
//   "plugin:dialog|save" {options: {title?, defaultPath?, filters?, canCreateDirectories?}}
//       -> the chosen path or null
//   "plugin:dialog|message" {message, title?, kind?: "info"|"warning"|"error", okButtonLabel?}
//       -> true when the OK button closed it, false otherwise.
// Main thread only.
#pragma once

#include "framework/gtk/plugin.hpp"

#include <memory>

namespace vexil {

std::unique_ptr<Plugin> make_dialog_plugin();

} // namespace vexil
