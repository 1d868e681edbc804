// The window layer's configuration drawn from the application context: the identifier, the
// windows to create at start with their page, title, geometry and background, the server of the
// application origin with the context's content security policy, and the default window icon.
// Thread-safe (values only).
#pragma once

#include "config/app_context.hpp"
#include "framework/app_config.hpp"

namespace vexil::app {

// The window options of one configured window: logical sizes rounded to whole pixels, no
// minimum size when neither minimum is set, and a position only for a window that is not
// centred and names both coordinates.
WindowOptions window_options(const config::WindowConfig& window);

// The configuration of the application that context describes; only windows marked for creation
// are opened at start.
AppConfig framework_config(const config::AppContext& context);

} // namespace vexil::app
