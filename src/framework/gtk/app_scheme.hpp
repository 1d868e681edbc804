// The application origin's scheme handler: every request of the application's scheme is
// answered by the configured asset provider. Main thread only (WebKit calls it there).
#pragma once

#include <webkit2/webkit2.h>

namespace vexil {

class GtkApp;

void serve_app_request(GtkApp& app, WebKitURISchemeRequest* request);

} // namespace vexil
