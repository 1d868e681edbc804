/*
 * Prepares each web view for media use and decides where downloads go, by way of WebKitGTK
 * signals. on_web_view is the way in: it has install_media_hook adjust the view's settings and
 * connect the permission handler, then connects "download-started" on the view's context. That
 * handler connects "decide-destination" on each new download, which ends in
 * choose_download_destination. The address of the plugin's download_ travels through both signals
 * as user data, so the plugin must stay alive, and in place, as long as they can fire.
 */
#include "shell/gtk/linux_media.hpp"

#include "base/boundary.hpp"
#include "glib/callback_data.hpp"
#include "shell/downloads.hpp"
#include "shell/media_permissions.hpp"
#include "shell/webcodecs_flag.hpp"

#include <dlfcn.h>
#include <optional>

namespace vexil::shell {

namespace {

// The feature API appeared in WebKitGTK 2.42; it is looked up at run time so that an older
// WebKitGTK still gets the other media settings.
struct FeatureApi {
    using GetAll = void* (*)();
    using Length = gsize (*)(void*);
    using Get = void* (*)(void*, gsize);
    using Identifier = const char* (*)(void*);
    using Enabled = gboolean (*)(WebKitSettings*, void*);
    using SetEnabled = void (*)(WebKitSettings*, void*, gboolean);
    using Unref = void (*)(void*);

    GetAll get_all;
    Length length;
    Get get;
    Identifier identifier;
    Enabled enabled;
    SetEnabled set_enabled;
    Unref unref;
};

// RTLD_DEFAULT searches the libraries already loaded into the process, so nothing is opened here;
// a missing symbol gives null.
template <class F> F lookup(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

std::optional<FeatureApi> feature_api() {
    FeatureApi api{lookup<FeatureApi::GetAll>("webkit_settings_get_all_features"),
                   lookup<FeatureApi::Length>("webkit_feature_list_get_length"),
                   lookup<FeatureApi::Get>("webkit_feature_list_get"),
                   lookup<FeatureApi::Identifier>("webkit_feature_get_identifier"),
                   lookup<FeatureApi::Enabled>("webkit_settings_get_feature_enabled"),
                   lookup<FeatureApi::SetEnabled>("webkit_settings_set_feature_enabled"),
                   lookup<FeatureApi::Unref>("webkit_feature_list_unref")};
    // All or nothing: one missing symbol gives no API at all, so enable_webcodecs can call through
    // any of the pointers without testing it.
    if (!api.get_all || !api.length || !api.get || !api.identifier || !api.enabled ||
        !api.set_enabled || !api.unref)
        return std::nullopt;
    return api;
}

// Switches on every WebCodecs feature that is still off; true when it switched one on.
bool enable_webcodecs(WebKitSettings* settings) {
    const auto api = feature_api();
    if (!api) return false;
    void* list = api->get_all();
    if (list == nullptr) return false;
    bool switched = false;
    const gsize n = api->length(list);
    for (gsize i = 0; i < n; ++i) {
        void* feature = api->get(list, i);
        const char* id = feature ? api->identifier(feature) : nullptr;
        // An entry without an identifier is skipped before the string_view is built, since that
        // must not be given null. The prefix test takes in the whole family of features rather
        // than one exact name.
        if (id == nullptr || !std::string_view(id).starts_with("WebCodecs")) continue;
        // Features that are already on are not counted, so the result tells whether this call
        // changed anything.
        if (!api->enabled(settings, feature)) {
            api->set_enabled(settings, feature, TRUE);
            switched = true;
        }
    }
    // get_all hands over a reference to the list, while the features in it are only borrowed, so
    // the list is released after the last use of a feature.
    api->unref(list);
    return switched;
}

gboolean on_decide_destination_cb(WebKitDownload* download, gchar* suggested, gpointer callback) {
    return choose_download_destination(download, suggested,
                                       static_cast<const DownloadCallback*>(callback));
}

void on_download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer callback) {
    // "decide-destination" is a signal of the single download, not of the context, so it has to be
    // connected anew for each one.
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination_cb),
                     callback);
}

} // namespace

void install_media_hook(WebKitWebView* view, const std::string& app_scheme) {
    if (WebKitSettings* settings = webkit_web_view_get_settings(view)) {
        webkit_settings_set_enable_media_stream(settings, TRUE);
        webkit_settings_set_enable_mediasource(settings, TRUE);
        webkit_settings_set_enable_webrtc(settings, TRUE);
        // The flag stays untouched when the feature API is missing or the features were already
        // on.
        if (enable_webcodecs(settings)) set_webcodecs_turned_on();
    }
    // The scheme handed over here comes back to on_permission_request as its user data, where
    // CallbackData reads it.
    connect_owned(view, "permission-request", on_permission_request, app_scheme);
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                               gpointer app_scheme) {
    const GType type = G_TYPE_FROM_INSTANCE(request);
    // g_type_is_a also accepts derived types. FALSE passes other kinds of request on to further
    // handlers or WebKit's default.
    if (!g_type_is_a(type, webkit_user_media_permission_request_get_type()) &&
        !g_type_is_a(type, webkit_device_info_permission_request_get_type()))
        return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    // Starts as false and changes only when the check returns, so a check that does not complete
    // ends in a denial.
    bool trusted = false;
    at_boundary("permission request", [&] {
        // A view without a URI is passed as nullopt, because a string_view must not be built from
        // null.
        trusted = is_trusted_media_page(uri ? std::optional<std::string_view>(uri) : std::nullopt,
                                        CallbackData<std::string>::of(app_scheme));
    });
    if (trusted)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean choose_download_destination(WebKitDownload* download, const gchar* suggested,
                                     const DownloadCallback* callback) {
    at_boundary(
        "download",
        [&] {
            WebKitURIRequest* request = webkit_download_get_request(download);
            const char* url = request ? webkit_uri_request_get_uri(request) : nullptr;
            if (url == nullptr || callback == nullptr || !*callback) return;
            // A null suggestion becomes the empty name, for which download_destination returns no
            // path, so the download is cancelled below.
            auto path = download_destination(download_folder(), suggested ? suggested : "", url);
            // The GTK 3 API of WebKitGTK takes the destination as a file URI.
            g_autofree gchar* file_uri = nullptr;
            if (path && (*callback)(url, *path))
                file_uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
            // One test covers three cases: no usable name, a refusal by the callback and a failed
            // conversion. Each of them cancels the download.
            if (file_uri)
                webkit_download_set_destination(download, file_uri);
            else
                webkit_download_cancel(download);
        },
        [&](const std::string&) { webkit_download_cancel(download); });
    // TRUE stops the signal here, so no later handler chooses another destination.
    return TRUE;
}

LinuxMediaPlugin::LinuxMediaPlugin(std::string app_scheme, DownloadCallback download)
    : app_scheme_(std::move(app_scheme)), download_(std::move(download)) {}

void LinuxMediaPlugin::on_web_view(GtkApp&, std::string_view, WebKitWebView* view) {
    install_media_hook(view, app_scheme_);
    // Downloads are the context's; its handler is connected once.
    WebKitWebContext* context = webkit_web_view_get_context(view);
    static const char kConnected[] = "vexil-linux-media-downloads";
    // Several views can share one context. The mark stored on the context keeps a second view from
    // adding another handler; its value 1 only has to be non-null.
    if (context && !g_object_get_data(G_OBJECT(context), kConnected)) {
        g_object_set_data(G_OBJECT(context), kConnected, GINT_TO_POINTER(1));
        // Passes the address of the member, not a copy, so the handlers use the plugin's own
        // callback.
        g_signal_connect(context, "download-started", G_CALLBACK(on_download_started_cb),
                         &download_);
    }
}

} // namespace vexil::shell
