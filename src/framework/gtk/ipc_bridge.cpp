// The command bridge: JSON invokes arrive as script messages that the page awaits an answer
// for; raw bodies arrive as POST requests of the ipc scheme. Both become a CommandCall for the
// router, whose responder may be called on any thread and carries the answer back to the main
// thread.
#include <cstring>
#include <memory>

#include "base/base64.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/web_context.hpp"

namespace vexil {

namespace {

// Drops a GObject reference on the main thread, whichever thread lets go of it last.
struct MainThreadUnref {
    void operator()(gpointer object) const {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer o) -> gboolean {
                g_object_unref(o);
                return G_SOURCE_REMOVE;
            },
            object, nullptr);
    }
};

// A script message's reply and the context its answer is made in.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// The page's view of an answer: {"ok": value}, {"err": text} or {"b64": bytes}.
std::string encode_reply(const Reply& reply) {
    if (const auto* value = std::get_if<Json>(&reply)) return "{\"ok\":" + dump_json(*value) + "}";
    if (const auto* bytes = std::get_if<Bytes>(&reply))
        return "{\"b64\":\"" + base64_encode(*bytes) + "\"}";
    return "{\"err\":" + dump_json(Json(std::get<ErrorText>(reply).text)) + "}";
}

CallSource source_of(GtkApp& app, WebKitWebView* view, bool key_matches) {
    CallSource source;
    source.window_label = app.label_of(view);
    source.webview_label = source.window_label;
    const char* uri = webkit_web_view_get_uri(view);
    source.page_url = uri ? uri : "";
    source.local = key_matches && !source.window_label.empty() &&
                   is_app_page(app.config(), source.page_url);
    return source;
}

// Answers a script message on the main thread.
void answer_message(GtkApp& app, std::shared_ptr<PendingReply> pending, std::string text) {
    app.main_queue().run([pending = std::move(pending), text = std::move(text)] {
        JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    });
}

} // namespace

void handle_invoke_message(GtkApp& app, WebKitWebView* view, JSCValue* message,
                           WebKitScriptMessageReply* reply) {
    auto pending = std::shared_ptr<PendingReply>(
        new PendingReply{webkit_script_message_reply_ref(reply),
                         JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
        [](PendingReply* p) {
            // The last holder may be a worker thread: WebKit objects are released on the main one.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    delete static_cast<PendingReply*>(p);
                    return G_SOURCE_REMOVE;
                },
                p, nullptr);
        });

    char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto parsed = parse_json(text ? text : "");
    g_free(text);
    if (!parsed || !parsed->is_object() || !(*parsed)["cmd"].is_string())
        return answer_message(app, pending, encode_reply(reject("malformed IPC message")));
    Json& msg = *parsed;

    const auto key = msg.find("key");
    const bool key_matches =
        key != msg.end() && key->is_string() && key->get<std::string>() == app.invoke_key();
    CallSource source = source_of(app, view, key_matches);

    CommandCall call;
    call.name = msg["cmd"].get<std::string>();
    call.payload = msg.contains("payload") ? std::move(msg["payload"]) : Json::object();
    if (auto headers = msg.find("headers"); headers != msg.end() && headers->is_object())
        for (auto& [name, value] : headers->items())
            if (value.is_string()) call.headers.push_back({name, value.get<std::string>()});
    call.window_label = source.window_label;
    call.app = app.shared_from_this();
    std::weak_ptr<GtkApp> weak = app.weak_from_this();
    call.respond = [weak, pending](Reply r) {
        if (auto app = weak.lock()) answer_message(*app, pending, encode_reply(r));
    };
    app.router().route(std::move(call), source);
}

namespace {

// A request of the ipc scheme, released on the main thread.
using RequestRef = std::shared_ptr<WebKitURISchemeRequest>;

RequestRef hold(WebKitURISchemeRequest* request) {
    return RequestRef(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), MainThreadUnref{});
}

void finish(GtkApp& app, WebKitURISchemeRequest* request, int status, const char* type,
            GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                app_origin(app.config()).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Headers", "*");
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_reply(GtkApp& app, WebKitURISchemeRequest* request, Reply reply) {
    if (auto* bytes = std::get_if<Bytes>(&reply)) {
        auto* owned = new Bytes(std::move(*bytes));
        GBytes* body = g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer b) { delete static_cast<Bytes*>(b); }, owned);
        finish(app, request, 200, "application/octet-stream", body);
        g_bytes_unref(body);
        return;
    }
    const bool failed = std::holds_alternative<ErrorText>(reply);
    std::string text = failed ? std::get<ErrorText>(reply).text : dump_json(std::get<Json>(reply));
    GBytes* body = g_bytes_new(text.data(), text.size());
    finish(app, request, failed ? 400 : 200, failed ? "text/plain" : "application/json", body);
    g_bytes_unref(body);
}

Bytes read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    constexpr std::size_t kPiece = 1 << 20;
    for (;;) {
        const std::size_t used = body.size();
        body.resize(used + kPiece);
        gssize n = g_input_stream_read(stream, body.data() + used, kPiece, nullptr, nullptr);
        body.resize(used + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n <= 0) break;
    }
    g_object_unref(stream);
    return body;
}

} // namespace

void serve_ipc_request(GtkApp& app, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
        GBytes* empty = g_bytes_new(nullptr, 0);
        finish(app, request, 204, "text/plain", empty);
        g_bytes_unref(empty);
        return;
    }
    const char* key = in ? soup_message_headers_get_one(in, "Vexil-Invoke-Key") : nullptr;
    const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    CallSource source = source_of(app, view, key != nullptr && app.invoke_key() == key);
    // The browser sets Origin itself; a page cannot pretend to be another.
    source.local = source.local && origin != nullptr && app_origin(app.config()) == origin;

    CommandCall call;
    const char* path = webkit_uri_scheme_request_get_path(request);
    char* name = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
    call.name = name ? name : "";
    g_free(name);
    if (in != nullptr) {
        soup_message_headers_foreach(
            in,
            [](const char* name, const char* value, gpointer headers) {
                std::string lower = name;
                for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
                if (lower.starts_with("x-"))
                    static_cast<Headers*>(headers)->push_back({std::move(lower), value});
            },
            &call.headers);
    }
    call.payload = RawBody{std::make_shared<const Bytes>(read_body(request))};
    call.window_label = source.window_label;
    call.app = app.shared_from_this();
    std::weak_ptr<GtkApp> weak = app.weak_from_this();
    RequestRef held = hold(request);
    call.respond = [weak, held](Reply r) {
        auto app = weak.lock();
        if (!app) return;
        app->main_queue().run([app, held, r = std::move(r)]() mutable {
            finish_reply(*app, held.get(), std::move(r));
        });
    };
    app.router().route(std::move(call), source);
}

} // namespace vexil
