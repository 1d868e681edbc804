#include "framework/gtk/navigation_policy.hpp"

#include "base/boundary.hpp"
#include "framework/gtk/gtk_app.hpp"

#include <string>
#include <string_view>

namespace vexil {

namespace {

// Whether a frame may go to url before its response is known: the application's own pages, the
// engine's "about:" pages, documents a page made ("data:", "blob:"), and http(s) addresses.
// The engine does not say which frame a navigation is for, and the frames of a page may show
// what its content security policy lets it frame; the main frame is held to the application's
// origin when the response arrives.
bool navigable_before_response(const AppConfig& config, std::string_view url) {
    if (is_app_page(config, url)) return true;
    for (std::string_view scheme : {"about:", "data:", "blob:", "http:", "https:"})
        if (url.starts_with(scheme)) return true;
    return false;
}

std::string request_uri(WebKitURIRequest* request) {
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    return uri != nullptr ? uri : "";
}

// The address goes to the plugins unless it is one of the application's pages, which a new web
// view would have shown: the application opens its windows itself.
void offer(GtkApp& app, WebKitWebView* view, const std::string& url) {
    if (url.empty() || url.starts_with("about:") || is_app_page(app.config(), url)) return;
    app.offer_outside_address(app.label_of(view), url);
}

// Returns true when the decision was taken here, false to leave it to the engine (which goes
// ahead). The decision is taken last, so that a failure before it leaves it to the caller.
bool decide(GtkApp& app, WebKitWebView* view, WebKitPolicyDecision* decision,
            WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const std::string url = request_uri(webkit_response_policy_decision_get_request(response));
        // What the engine cannot show becomes a download, which leaves the page in place.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            !webkit_response_policy_decision_is_mime_type_supported(response) ||
            is_app_page(app.config(), url))
            return false;
        offer(app, view, url);
        webkit_policy_decision_ignore(decision);
        return true;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string url = request_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        navigable_before_response(app.config(), url))
        return false;
    offer(app, view, url);
    webkit_policy_decision_ignore(decision);
    return true;
}

gboolean decide_policy_cb(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer app) {
    bool decided = false;
    at_boundary(
        "navigation policy",
        [&] { decided = decide(*static_cast<GtkApp*>(app), view, decision, type); },
        [&](const std::string&) {
            // A request that could not be judged is refused.
            webkit_policy_decision_ignore(decision);
            decided = true;
        });
    return decided;
}

// window.open and links that target a new browsing context: no web view is made for them.
GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer app) {
    at_boundary("new web view", [&] {
        offer(*static_cast<GtkApp*>(app), view,
              request_uri(webkit_navigation_action_get_request(action)));
    });
    return nullptr;
}

// A main-frame load of an outside address that failed before any answer (no server there, say)
// would otherwise put the engine's error page for it in the window. The address goes on like
// any other, unless the load stopped because it was refused or cancelled.
gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* failure,
                        gpointer app) {
    const bool stopped = failure != nullptr && (failure->domain == WEBKIT_POLICY_ERROR ||
                                                g_error_matches(failure, WEBKIT_NETWORK_ERROR,
                                                                WEBKIT_NETWORK_ERROR_CANCELLED));
    bool outside = true;
    at_boundary("failed outside load", [&] {
        auto& application = *static_cast<GtkApp*>(app);
        const std::string url = uri != nullptr ? uri : "";
        outside = !url.empty() && !is_app_page(application.config(), url);
        if (outside && !stopped) offer(application, view, url);
    });
    return outside;
}

} // namespace

void install_navigation_policy(GtkApp& app, WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy_cb), &app);
    g_signal_connect(view, "create", G_CALLBACK(create_cb), &app);
    g_signal_connect(view, "load-failed", G_CALLBACK(load_failed_cb), &app);
}

} // namespace vexil
