// What a window of the application may show: its own pages, and in frames inside them whatever
// the pages' content security policy lets them frame. A window never leaves the application's
// origin and never opens a web view that the application did not plan: such requests are
// refused and the address is offered to the plugins instead (the opener hands it to the desktop).
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace vexil {

class GtkApp;

// Connects the policy to a web view of the application.
void install_navigation_policy(GtkApp& app, WebKitWebView* view);

} // namespace vexil
