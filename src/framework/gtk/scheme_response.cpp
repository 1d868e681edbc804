/*
 * Turns an HttpResponse into WebKit's answer for a custom-scheme request, at most once per
 * request. The body is moved, not copied, into a stream, the headers are carried over, and the
 * request is finished last, once the response is complete.
 */
#include "framework/gtk/scheme_response.hpp"

#include "base/c_handle.hpp"
#include "glib/callback_data.hpp"
#include "glib/g_object_ptr.hpp"

namespace vexil {

namespace {

// Header names match in any case, and the ASCII comparison doesn't depend on the locale.
bool same_name(const std::string& a, const char* b) {
    return g_ascii_strcasecmp(a.c_str(), b) == 0;
}

// Marks a request as answered; WebKit must not be handed a second answer.
constexpr const char* kFinished = "vexil-finished";

} // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, HttpResponse answer,
                           const std::string& origin) {
    if (g_object_get_data(G_OBJECT(request), kFinished) != nullptr) return;
    // The pointer serves only as a non-null flag; no reference is taken.
    g_object_set_data(G_OBJECT(request), kFinished, request);

    Bytes* body = CallbackData<Bytes>::make(std::move(answer.body));
    // The bytes own the moved body and the stream holds the bytes, so WebKit can go on reading
    // after these local handles are gone.
    const CHandle<GBytes, g_bytes_unref> bytes(
        g_bytes_new_with_free_func(body->data(), body->size(), &CallbackData<Bytes>::free, body));
    const GObjectPtr<GInputStream> stream =
        adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectPtr<WebKitURISchemeResponse> response = adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    WebKitURISchemeResponse* r = response.get();
    webkit_uri_scheme_response_set_status(r, static_cast<guint>(answer.status), nullptr);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_cors = false;
    for (const Header& h : answer.headers) {
        if (same_name(h.name, "Content-Type"))
            webkit_uri_scheme_response_set_content_type(r, h.value.c_str());
        has_cors = has_cors || same_name(h.name, "Access-Control-Allow-Origin");
        soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    }
    // An answer's own value wins, since browsers reject a response that carries this header twice.
    if (!has_cors)
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
    // The response takes ownership of the headers, so they aren't freed here.
    webkit_uri_scheme_response_set_http_headers(r, headers);
    webkit_uri_scheme_request_finish_with_response(request, r);
}

} // namespace vexil
