// Serves the application origin: every request of the application's scheme is answered by the
// configured asset provider, with the application origin allowed for cross-origin reads.
#include <algorithm>
#include <cstring>

#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_context.hpp"

namespace vexil {

namespace {

bool same_name(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

} // namespace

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

    auto* body = new Bytes(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<Bytes*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_cors = false;
    for (const Header& h : answer.headers) {
        if (same_name(h.name, "Content-Type"))
            webkit_uri_scheme_response_set_content_type(response, h.value.c_str());
        has_cors = has_cors || same_name(h.name, "Access-Control-Allow-Origin");
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    }
    if (!has_cors) soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace vexil
