// The command bridge: JSON invokes arrive as script messages that the page awaits an answer
// for; raw bodies arrive as POST requests of the ipc scheme, a body over 2 MiB as several
// requests of a piece each (see body_pieces.hpp). Both become a CommandCall for the
// router, whose responder may be called on any thread and carries the answer back to the main
// thread. Raw answers go to the page as a page message of their own, named by the page's call
// number, and the answer to the call only says so: a response of the scheme reaches the page in
// small pieces and text would have to encode the bytes.
#include "framework/gtk/ipc_bridge.hpp"

#include <cstring>
#include <optional>

#include "base/boundary.hpp"
#include "base/c_handle.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/request_body.hpp"
#include "framework/gtk/scheme_response.hpp"
#include "framework/gtk/web_context.hpp"
#include "glib/g_object_ptr.hpp"

namespace vexil {

// A script message's reply and the context its answer is made in.
struct PendingReply {
    CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectPtr<JSCContext> context;
    bool answered = false; // main thread only
};

namespace {

// Drops a GObject reference on the main thread, whichever thread lets go of it last.
struct MainThreadUnref {
    MainQueue::Releaser release;
    void operator()(gpointer object) const {
        release([object] { g_object_unref(object); });
    }
};

// Where the bytes of a raw answer go: the page that made the call, and no later page of its
// window (a later page could have a call of the same number).
struct AnswerTarget {
    std::string label;
    std::optional<std::uint64_t> generation;
    std::uint64_t call = 0;
};

// The raw bytes of an answer as a page message, if it has any. When the message cannot be made,
// the answer becomes the failure.
std::optional<PageMessage> take_bytes(Reply& reply, const AnswerTarget& target) {
    const auto* bytes = std::get_if<Bytes>(&reply);
    if (bytes == nullptr) return std::nullopt;
    auto message = answer_bytes_message(target.call, *bytes);
    if (!message) {
        reply = fail(message);
        return std::nullopt;
    }
    return std::move(*message);
}

// The page's view of an answer: {"ok": value}, {"err": text}, or {"bytes": true} when the bytes
// come as a page message.
std::string encode_reply(const Reply& reply) {
    if (const auto* value = std::get_if<Json>(&reply)) {
        // The value's text is written into the answer itself: it can be megabytes of Base64.
        std::string text = "{\"ok\":";
        append_json(text, *value);
        text += '}';
        return text;
    }
    if (std::holds_alternative<Bytes>(reply)) return "{\"bytes\":true}";
    return "{\"err\":" + dump_json(Json(std::get<Error>(reply).text)) + "}";
}

CallSource source_of(GtkApp& app, WebKitWebView* view, bool key_matches) {
    CallSource source;
    source.window_label = app.label_of(view);
    source.webview_label = source.window_label;
    const char* uri = webkit_web_view_get_uri(view);
    source.page_url = uri ? uri : "";
    source.local =
        key_matches && !source.window_label.empty() && is_app_page(app.config(), source.page_url);
    return source;
}

// Answers a script message now, on the main thread, unless it has been answered.
void return_text(PendingReply& pending, const std::string& text) {
    if (pending.answered) return;
    pending.answered = true;
    const GObjectPtr<JSCValue> value =
        adopt(jsc_value_new_string(pending.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

// Answers a script message on the main thread, after sending the bytes of the answer if any.
void answer_message(GtkApp& app, std::shared_ptr<PendingReply> pending, std::string text,
                    const AnswerTarget& target = {},
                    std::optional<PageMessage> bytes = std::nullopt) {
    app.main_queue().run([app = app.shared_from_this(), pending = std::move(pending),
                          text = std::move(text), target, bytes = std::move(bytes)] {
        if (bytes) app->send_to_page(target.label, *bytes, target.generation);
        return_text(*pending, text);
    });
}

} // namespace

void fail_invoke_message(const std::shared_ptr<PendingReply>& pending, const std::string& text) {
    if (pending) return_text(*pending, encode_reply(error(text)));
}

std::shared_ptr<PendingReply> hold_reply(GtkApp& app, JSCValue* message,
                                         WebKitScriptMessageReply* reply) {
    return std::shared_ptr<PendingReply>(
        new PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                         retain(jsc_value_get_context(message))},
        // The last holder may be a worker thread: WebKit objects are released on the main one.
        [release = app.main_queue().releaser()](PendingReply* p) { release([p] { delete p; }); });
}

void handle_invoke_message(GtkApp& app, WebKitWebView* view, JSCValue* message,
                           const std::shared_ptr<PendingReply>& pending) {
    g_autofree char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
    auto parsed = parse_json(text ? text : "");
    if (!parsed || !parsed->is_object() || !(*parsed)["cmd"].is_string())
        return answer_message(app, pending, encode_reply(error("malformed IPC message")));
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
    const auto id = msg.find("id");
    AnswerTarget target{source.window_label, app.page_generation(source.window_label),
                        id != msg.end() && id->is_number_unsigned() ? id->get<std::uint64_t>() : 0};
    call.window_label = source.window_label;
    call.app = app.shared_from_this();
    std::weak_ptr<GtkApp> weak = app.weak_from_this();
    call.respond = [weak, pending, target = std::move(target)](Reply r) {
        auto app = weak.lock();
        if (!app) return;
        std::optional<PageMessage> bytes = take_bytes(r, target);
        answer_message(*app, pending, encode_reply(r), target, std::move(bytes));
    };
    app.router().route(std::move(call), source);
}

namespace {

// A request of the ipc scheme, released on the main thread.
using RequestRef = std::shared_ptr<WebKitURISchemeRequest>;

RequestRef hold(GtkApp& app, WebKitURISchemeRequest* request) {
    return RequestRef(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)),
                      MainThreadUnref{app.main_queue().releaser()});
}

// Finishes a request once: a later answer (after a failure answered it) is dropped.
void finish(GtkApp& app, WebKitURISchemeRequest* request, int status, const char* type,
            std::string_view body) {
    const std::string origin = app_origin(app.config());
    HttpResponse answer{status,
                        {{"Access-Control-Allow-Origin", origin},
                         {"Access-Control-Allow-Headers", "*"},
                         {"Content-Type", type}},
                        Bytes(body.begin(), body.end())};
    finish_scheme_request(request, std::move(answer), origin);
}

// The content type of an answer whose bytes come as a page message.
constexpr const char* kBytesAnswerType = "application/x-ipc-bytes";

void finish_reply(GtkApp& app, WebKitURISchemeRequest* request, const Reply& reply,
                  const AnswerTarget& target, const std::optional<PageMessage>& bytes) {
    const char* type = kBytesAnswerType;
    std::string text;
    int status = 200;
    if (bytes) {
        app.send_to_page(target.label, *bytes, target.generation);
    } else if (const auto* failed = std::get_if<Error>(&reply)) {
        type = "text/plain";
        text = failed->text;
        status = 400;
    } else {
        type = "application/json";
        text = dump_json(std::get<Json>(reply));
    }
    finish(app, request, status, type, text);
}

// The piece of a larger body that a request carries, when it says so with the body's size and
// the piece's place in it; none for a request that carries a whole body.
Result<std::optional<BodyPiece>> body_piece_of(SoupMessageHeaders* in, const AnswerTarget& target) {
    const char* size = in ? soup_message_headers_get_one(in, "Vexil-Body-Size") : nullptr;
    const char* offset = in ? soup_message_headers_get_one(in, "Vexil-Body-Offset") : nullptr;
    if (size == nullptr && offset == nullptr) return std::optional<BodyPiece>();
    guint64 whole = 0, at = 0;
    if (size == nullptr || offset == nullptr ||
        !g_ascii_string_to_unsigned(size, 10, 0, G_MAXSIZE, &whole, nullptr) ||
        !g_ascii_string_to_unsigned(offset, 10, 0, whole, &at, nullptr))
        return unreadable_body("the place of a piece of it is malformed");
    return std::optional<BodyPiece>(
        BodyPiece{target.label, target.generation.value_or(0), target.call, whole, at});
}

// The body that piece goes on with the piece's bytes appended: the whole body once the last
// piece has come.
Result<Bytes> read_piece(BodyPieces& pieces, const BodyPiece& piece, GInputStream* stream) {
    auto body = pieces.take(piece);
    if (!body) return body;
    if (Status read = append_request_body(stream, *body, piece.size); !read) return fail(read);
    return body;
}

} // namespace

void fail_ipc_request(GtkApp& app, WebKitURISchemeRequest* request, const std::string& text) {
    finish_reply(app, request, error(text), {}, std::nullopt);
}

void serve_ipc_request(GtkApp& app, WebKitURISchemeRequest* request) {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method != nullptr && std::strcmp(method, "OPTIONS") == 0) {
        finish(app, request, 204, "text/plain", "");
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
    g_autofree char* name = g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr);
    call.name = name ? name : "";
    if (in != nullptr) {
        soup_message_headers_foreach(
            in,
            [](const char* name, const char* value, gpointer headers) {
                std::string lower = name;
                for (char& c : lower)
                    c = static_cast<char>(g_ascii_tolower(c));
                if (lower.starts_with("x-"))
                    static_cast<Headers*>(headers)->push_back({std::move(lower), value});
            },
            &call.headers);
    }
    call.window_label = source.window_label;
    call.app = app.shared_from_this();
    std::weak_ptr<GtkApp> weak = app.weak_from_this();
    const char* id = in ? soup_message_headers_get_one(in, "Vexil-Call-Id") : nullptr;
    AnswerTarget target{source.window_label, app.page_generation(source.window_label),
                        id ? g_ascii_strtoull(id, nullptr, 10) : 0};
    auto placed = body_piece_of(in, target);
    RequestRef held = hold(app, request);
    call.respond = [weak, held, target = std::move(target)](Reply r) {
        auto app = weak.lock();
        if (!app) return;
        std::optional<PageMessage> bytes = take_bytes(r, target);
        app->main_queue().run([app, held, target, r = std::move(r), bytes = std::move(bytes)] {
            finish_reply(*app, held.get(), r, target, bytes);
        });
    };
    // A large body takes long to read: it is read on the blocking pool while the windows go on,
    // and the call is routed there, on the thread that read it: a command whose work belongs on
    // the blocking pool runs in place (and lets go of a large body there, off the window thread);
    // one whose work needs the window layer goes to the main thread from there. A piece of a body
    // that has more to come is only answered as taken.
    if (!placed) return call.respond(fail(placed));
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    std::shared_ptr<GInputStream> stream(body != nullptr ? body : g_memory_input_stream_new(),
                                         MainThreadUnref{app.main_queue().releaser()});
    app.runtime().detach_blocking([app = app.shared_from_this(), call = std::move(call),
                                   source = std::move(source), stream = std::move(stream),
                                   piece = std::move(*placed), held]() mutable {
        Result<Bytes> bytes = piece ? read_piece(app->body_pieces(), *piece, stream.get())
                                    : read_request_body(stream.get());
        stream.reset();
        if (!bytes) return call.respond(fail(bytes));
        if (piece && bytes->size() < piece->size) {
            app->body_pieces().put(*piece, std::move(*bytes));
            return app->main_queue().run(
                [app, held] { finish(*app, held.get(), 204, "text/plain", ""); });
        }
        call.payload = RawBody{std::make_shared<const Bytes>(std::move(*bytes))};
        Responder respond = call.respond;
        at_boundary(
            "ipc scheme", [&] { app->router().route(std::move(call), source); },
            [&](const std::string& text) { respond(error(text)); });
    });
}

} // namespace vexil
