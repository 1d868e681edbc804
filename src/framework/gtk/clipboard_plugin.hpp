// The "clipboard-manager" plugin: the desktop clipboard through GTK. Its commands:
//   "plugin:clipboard-manager|write_text" {text} -> null
//   "plugin:clipboard-manager|read_text" -> the clipboard's text
//   "plugin:clipboard-manager|write_image" with an encoded image (PNG, JPEG, ...) as raw body
//   "plugin:clipboard-manager|read_image" -> the clipboard's image as PNG bytes
//   "plugin:clipboard-manager|clear" -> null; the clipboard holds nothing afterwards.
// Main thread only.
#pragma once

#include "framework/gtk/plugin.hpp"

#include <memory>

namespace vexil {

std::unique_ptr<Plugin> make_clipboard_plugin();

} // namespace vexil
