// The framework's built-in "window" and "webview" commands on our windows (one web view each,
// found by label). Each takes the target's "label" (the calling window when it is absent).
// Sizes and positions are answered in physical pixels ({width, height} and {x, y}); setters take
// {"Logical": {...}} or {"Physical": {...}}. Monitors are answered as {name, size, position,
// workArea: {size, position}, scaleFactor}. A window command that has no meaning here answers
// unsupported_text(). Set up before the application runs.
#pragma once

namespace vexil {

class GtkApp;

void add_window_commands(GtkApp& app);

} // namespace vexil
