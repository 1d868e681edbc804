#include "framework/gtk/web_context.hpp"

#include <cstdio>
#include <exception>

#include "base/base64.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/webkit_compat.hpp"

namespace vexil {

extern const char kIpcScript[];

namespace {

constexpr const char* kBridgeHandler = "vexil";

// Exceptions never cross into WebKit: a failing handler is reported and the request dropped.
template <class F> void guarded(const char* what, F&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s failed\n", what);
    }
}

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer app) {
    guarded("app scheme", [&] { serve_app_request(*static_cast<GtkApp*>(app), request); });
}

void ipc_scheme_cb(WebKitURISchemeRequest* request, gpointer app) {
    guarded("ipc scheme", [&] { serve_ipc_request(*static_cast<GtkApp*>(app), request); });
}

gboolean invoke_message_cb(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer view) {
    auto* web_view = WEBKIT_WEB_VIEW(view);
    auto* app = static_cast<GtkApp*>(g_object_get_data(G_OBJECT(web_view), "vexil-app"));
    guarded("invoke", [&] { handle_invoke_message(*app, web_view, message, reply); });
    return TRUE;
}

std::string bridge_script(const std::string& key) {
    std::string script = kIpcScript;
    const std::string placeholder = "@INVOKE_KEY@";
    script.replace(script.find(placeholder), placeholder.size(), key);
    return script;
}

} // namespace

WebKitWebContext* make_web_context(GtkApp& app) {
    auto data = app.paths().app_data_dir();
    auto cache = app.paths().app_cache_dir();
    WebKitWebsiteDataManager* manager =
        data && cache ? webkit_website_data_manager_new("base-data-directory", data->c_str(),
                                                        "base-cache-directory", cache->c_str(),
                                                        nullptr)
                      : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const std::string& scheme : {app.config().scheme, std::string(kIpcScheme)}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    webkit_web_context_register_uri_scheme(context, app.config().scheme.c_str(), app_scheme_cb,
                                           &app, nullptr);
    webkit_web_context_register_uri_scheme(context, kIpcScheme, ipc_scheme_cb, &app, nullptr);
    return context;
}

WebKitWebView* make_web_view(GtkApp& app) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source = bridge_script(app.invoke_key());
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              app.web_context(), "user-content-manager", content,
                                              nullptr));
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view), "vexil-app", &app);
    const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(invoke_message_cb), view);
    compat::register_reply_handler(content, kBridgeHandler);
    return view;
}

std::string event_script(std::string_view event, const Json& payload) {
    return "window.__VEXIL__&&window.__VEXIL__.__event(" + dump_json(Json(std::string(event))) +
           "," + dump_json(payload) + ")";
}

std::string channel_json_script(std::uint32_t id, const Json& value) {
    return "window.__VEXIL__&&window.__VEXIL__.__channel(" + std::to_string(id) + "," +
           dump_json(value) + ")";
}

std::string channel_bytes_script(std::uint32_t id, const Bytes& bytes) {
    return "window.__VEXIL__&&window.__VEXIL__.__channelBytes(" + std::to_string(id) + ",\"" +
           base64_encode(bytes) + "\")";
}

} // namespace vexil
