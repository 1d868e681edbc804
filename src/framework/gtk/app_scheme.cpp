// Serves the application origin: every request of the application's scheme is answered by the
// configured asset provider, with the application origin allowed for cross-origin reads.
#include "framework/gtk/app_scheme.hpp"

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/scheme_response.hpp"

namespace vexil {

void serve_app_request(GtkApp& app, WebKitURISchemeRequest* request) {
    const std::string origin = app_origin(app.config());
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = uri ? uri : "";
    path = path.starts_with(origin) ? path.substr(origin.size()) : std::string_view();

    HttpResponse answer;
    if (app.config().assets) {
        answer = app.config().assets->serve(path);
    } else {
        answer.status = 404;
        answer.headers.push_back({"Content-Type", "text/plain"});
    }
    finish_scheme_request(request, std::move(answer), origin);
}

} // namespace vexil
